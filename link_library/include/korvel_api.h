/*
 * korvel_api.h - programming interface of the ZQ880 USB 2.0 high-definition camera.
 *
 * One camera serves the whole process. Call Korvel_Init once, watch bit 4 of the status word
 * (Korvel_GetInformation selector 0) for the camera to appear, use the other calls, and end
 * with Korvel_Term. Korvel_Init and Korvel_Term are called from one thread with nothing else
 * in progress; every other call may come from any thread.
 *
 * Result codes: 0 success, 1 failure, with these departures:
 *  - the camera settings and the EEPROM calls return -1 for an argument out of range or a null
 *    pointer, and nothing is sent;
 *  - setters that make several vendor requests return how many of them failed (0 to 4);
 *  - Korvel_Get1PushAWBResult returns 2 while one-push white balance runs;
 *  - Korvel_GetSaveResult returns 2 while the camera saves and 1 once saving has ended.
 *
 * Null pointers: the comment on each call taking a pointer says what a null one gets. A refused
 * null pointer is refused before anything is sent to the camera, and no output is written.
 *
 * Setting KORVEL_SIMULATE before Korvel_Init selects the built-in simulated camera instead of
 * USB: "1" for the plain camera, or a scenario of unplugs, stalls and faults, written inline
 * ("unplug=every:5s,off:1s;seed=7") or as the path of a scenario file (see the README). A
 * scenario that cannot be read makes Korvel_Init return 1 and say why on standard error. Unset,
 * empty or "0" means the real camera on USB. With several cameras on USB, KORVEL_DEVICE set
 * before Korvel_Init to a bus and port path as `korvel list` prints it ("1-4.2") limits the
 * library to that one device.
 */
#ifndef KORVEL_API_H
#define KORVEL_API_H

#include <semaphore.h>
#include <stdint.h>

#if defined(KORVEL_API_BUILD)
#define KORVEL_API __attribute__((visibility("default")))
#else
#define KORVEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Sensor size codes: 0 = 2048 x 1536, 1 = 1024 x 768, 2 = 640 x 480, 3 = 1920 x 1080. */
#define KORVEL_SIZE_2048x1536 0
#define KORVEL_SIZE_1024x768 1
#define KORVEL_SIZE_640x480 2
#define KORVEL_SIZE_1920x1080 3

/* Status word bits (Korvel_GetInformation, selector 0). */
#define KORVEL_STATUS_NOT_CONNECTED 4u
#define KORVEL_STATUS_STREAMING 16u
#define KORVEL_STATUS_RECONNECT_EXHAUSTED 64u

/* Largest frame buffer: 2048 x 1536 x 2 + 512 bytes. */
#define KORVEL_MAX_BUFFER_SIZE 0x600200u
#define KORVEL_MAX_BUFFERS 128

/* ---- Library state, status and recovery ---------------------------------------------- */

/* Starts the library: creates the data semaphore (private to this process, count 0), starts the
 * monitor and watchdog threads. 1 when already initialised or the semaphore cannot be created.
 *
 * Diagnostic log: KORVEL_DEBUG set to 1, 2 or 3 when Korvel_Init runs (read there, like libusb's
 * LIBUSB_DEBUG; a larger number counts as 3, anything else as 0) makes the library write what it
 * sees of the camera to standard error until Korvel_Term, one line per event, each prefixed
 * "korvel_api: [SECONDS] " with the seconds since Korvel_Init to the millisecond:
 *  1: start and end, the transport, the probe's outcome, the camera opened, gone and back,
 *     stream start (size, buffers) and end (frames, short frames, why it ended), watchdog port
 *     cycles, and once a second the counts of failed control transfers (time-outs apart), short
 *     frames and failed frame transfers, when there were any;
 *  2: also each failed control transfer (request, wValue, wIndex, wLength, result) and the
 *     probe's devices one by one (opened, or passed by and why: busy, no permission, another
 *     product, no answer, an invalid identification or another maker's tag, KORVEL_DEVICE);
 *  3: also every control transfer and every short or failed frame.
 * Unset, empty or 0: nothing is written, and the log costs one atomic load where it would write.
 * Lines are written whole (one write each), never from a signal handler. The probe repeats
 * every 50 ms while no camera is open: its lines are written when they change, at most three
 * times a second. */
KORVEL_API int32_t Korvel_Init(void);
/* Stops streaming, ends the threads, closes the camera and destroys the semaphore: nobody may
 * wait on it any more. Returns promptly, also while the watchdog waits after a port cycle.
 * 1 if not initialised. */
KORVEL_API int32_t Korvel_Term(void);
/* selector 0: status word (KORVEL_STATUS_*); selector 1: watchdog reconnect count.
 * A null out returns 1. */
KORVEL_API int32_t Korvel_GetInformation(int32_t selector, uint32_t* out);
/* selector 0: library version 0x00010001 (always); 1: driver version; 2: firmware version
 * (1 and 2 only while the camera is connected). A null out returns 1. */
KORVEL_API int32_t Korvel_GetVersion(int32_t selector, uint32_t* out);
/* Asks for a USB port reset of the open camera (none when no camera is open); the outcome is not
 * examined. */
KORVEL_API int32_t Korvel_Reset(void);
/* Asks for a USB port cycle of the open camera (it drops off the bus and enumerates again). */
KORVEL_API int32_t Korvel_Reconnect(void);

/* ---- Vendor requests: registers, I2C, EEPROM, device status, freeze -------------------- */
/* The caller supplies a buffer of at least `length` bytes; its size cannot be checked. A length
 * above 65535 cannot travel in a USB setup packet and is refused with 1, nothing sent. A null
 * buffer with a length above 0 is refused, nothing sent: with 1 by the register and I2C calls,
 * with -1 by the EEPROM calls. A zero-length request has no data stage and needs no buffer. */

/* Register access; device number low 8 bits, register address low 16 bits used. */
KORVEL_API int32_t Korvel_DeviceRead(uint32_t device, uint32_t address, uint32_t length,
                                     uint8_t* buffer);
KORVEL_API int32_t Korvel_DeviceWrite(uint32_t device, uint32_t address, uint32_t length,
                                      const uint8_t* buffer);
/* I2C slave access; slave address low 7 bits used; the payload is passed as it stands. */
KORVEL_API int32_t Korvel_I2CRead(uint32_t slave, uint32_t length, uint8_t* buffer);
KORVEL_API int32_t Korvel_I2CWrite(uint32_t slave, uint32_t length, const uint8_t* buffer);
/* EEPROM 1 or 2 (-1 for any other number); address low 16 bits used; -1 for a null buffer
 * with a length above 0. */
KORVEL_API int32_t Korvel_EEPROMRead(int32_t eeprom, uint32_t address, uint32_t length,
                                     uint8_t* buffer);
KORVEL_API int32_t Korvel_EEPROMWrite(int32_t eeprom, uint32_t address, uint32_t length,
                                      const uint8_t* buffer);
/* Five-byte device status block; byte 2 reads 1 when still pictures are ready. A null buffer
 * returns 1. */
KORVEL_API int32_t Korvel_GetDevStatus(uint8_t* buffer);
/* freeze 0 or 1, sensor size code 0 to 3 (compared unsigned; 1 and nothing sent otherwise). */
KORVEL_API int32_t Korvel_SetFreeze(int32_t freeze, int32_t size_code);

/* ---- Camera settings ------------------------------------------------------------------- */
/* Every getter returns -1 for a null output pointer (for either of two outputs) and sends
 * nothing; Korvel_GetTrigSetting alone accepts null outputs and fills those that are given. */

KORVEL_API int32_t Korvel_SetShutterSpeed(int32_t speed);
KORVEL_API int32_t Korvel_GetShutterSpeed(int32_t* speed);
KORVEL_API int32_t Korvel_SetGain(int32_t index);
KORVEL_API int32_t Korvel_GetGain(int32_t* index);
KORVEL_API int32_t Korvel_SetSharp(int32_t value);
KORVEL_API int32_t Korvel_GetSharp(int32_t* value);
KORVEL_API int32_t Korvel_SetAutoContrast(int32_t mode);
KORVEL_API int32_t Korvel_GetAutoContrast(int32_t* mode);
KORVEL_API int32_t Korvel_SetColorDensity(int32_t density);
KORVEL_API int32_t Korvel_GetColorDensity(int32_t* density);
KORVEL_API int32_t Korvel_SetWB(int32_t red, int32_t blue);
KORVEL_API int32_t Korvel_GetWB(int32_t* red, int32_t* blue);
KORVEL_API int32_t Korvel_SetAWB(int32_t mode);
KORVEL_API int32_t Korvel_GetAWB(int32_t* mode);
KORVEL_API int32_t Korvel_Start1PushAWB(void);
KORVEL_API int32_t Korvel_Get1PushAWBResult(int32_t* red, int32_t* blue);
KORVEL_API int32_t Korvel_SetAE(int32_t mode);
KORVEL_API int32_t Korvel_GetAE(int32_t* mode);
KORVEL_API int32_t Korvel_SetAETarget(int32_t target);
KORVEL_API int32_t Korvel_GetAETarget(int32_t* target);
KORVEL_API int32_t Korvel_SetBacklightingAdjustment(int32_t on);
KORVEL_API int32_t Korvel_GetBacklightingAdjustment(int32_t* on);
KORVEL_API int32_t Korvel_SetAGC(int32_t on);
KORVEL_API int32_t Korvel_GetAGC(int32_t* on);
KORVEL_API int32_t Korvel_SetFlickerless(int32_t mode);
KORVEL_API int32_t Korvel_GetFlickerless(int32_t* mode);
KORVEL_API int32_t Korvel_SetMirror(int32_t horizontal, int32_t vertical);
KORVEL_API int32_t Korvel_GetMirror(int32_t* horizontal, int32_t* vertical);
KORVEL_API int32_t Korvel_SetStillCount(int32_t count);
KORVEL_API int32_t Korvel_GetStillCount(int32_t* count);
KORVEL_API int32_t Korvel_SetStillTimer(int32_t timer);
KORVEL_API int32_t Korvel_GetStillTimer(int32_t* timer);
KORVEL_API int32_t Korvel_SetStillSelect(int32_t still);
KORVEL_API int32_t Korvel_GetStillSelect(int32_t* still);
KORVEL_API int32_t Korvel_SetTrigMode(int32_t mode);
KORVEL_API int32_t Korvel_GetTrigMode(int32_t* mode);
KORVEL_API int32_t Korvel_SetTrigSetting(int32_t number, int32_t a, int32_t b, int32_t c);
/* Null outputs are allowed here: a caller may want one byte of the three. */
KORVEL_API int32_t Korvel_GetTrigSetting(int32_t number, int32_t* a, int32_t* b, int32_t* c);
KORVEL_API int32_t Korvel_SetDVIResolution(int32_t code);
KORVEL_API int32_t Korvel_GetDVIResolution(int32_t* code);
KORVEL_API int32_t Korvel_SaveSettings(void);
KORVEL_API int32_t Korvel_GetSaveResult(void);

/* ---- Frame streaming ------------------------------------------------------------------- */

/* Starts streaming frames of the sensor size code into the registered buffers. 1 when the code
 * is above 3, a stream is active or requested, or there is no buffer to stream into: the
 * library never transfers into a missing buffer, so a start with 0 or fewer registered buffers,
 * or with a null address among them (after Korvel_UnregisterBuffer), is refused and nothing is
 * sent. A stream resumed after the camera was plugged in again obeys the same rule. The first
 * frame may follow a moment after the call: watch the frame counter and status bit 16. */
KORVEL_API int32_t Korvel_StartTrans(int32_t size_code);
/* Stops streaming; always 0. */
KORVEL_API int32_t Korvel_StopTrans(void);
/* Registers up to 128 caller-owned buffers of at least Korvel_GetBufferSize bytes each. The
 * library never allocates, frees or resizes them. A count above 128, or a null array with a
 * count above 0, returns 1 and changes nothing; a count of 0 or below reads no array (it may be
 * null). A null address in the array is stored, and a stream start then refuses it. A running
 * stream keeps the buffers it started with until it stops: unregister and free buffers only
 * after Korvel_StopTrans. */
KORVEL_API int32_t Korvel_RegisterBuffer(int32_t count, uint8_t* const* buffers);
/* Forgets the registered buffer addresses (the registered count stays); always 0. */
KORVEL_API int32_t Korvel_UnregisterBuffer(void);
/* Frame counter: completed transfers since the stream started; the newest frame is in
 * slot (counter - 1) mod buffer count. A null counter returns 1. */
KORVEL_API int32_t Korvel_GetBufferIndex(uint32_t* counter);
/* Bytes the last transfer delivered into a slot; width x height x 2 for a complete frame.
 * A null size, or a slot not below the registered count, returns 1. */
KORVEL_API int32_t Korvel_GetBufDataSize(int32_t slot, uint32_t* size);
/* Codes 0 to 3 fill width and height; codes 4 and 5 use the caller's width and height;
 * size = width x height x 2 + 512. 1, nothing written, for a code above 5, any null pointer, or
 * a size that does not fit in 32 bits. */
KORVEL_API int32_t Korvel_GetBufferSize(int32_t size_code, uint32_t* width, uint32_t* height,
                                        uint32_t* size);
/* The data semaphore, released once per completed frame; the caller only waits on it, and only
 * between Korvel_Init and Korvel_Term (null outside them). It belongs to this process: other
 * processes cannot see it. A null out returns 1. */
KORVEL_API int32_t Korvel_GetDataSemaphoHandle(sem_t** semaphore);

/* ---- Transfer watchdog ----------------------------------------------------------------- */

/* Cycles the camera's port after stall_timeout_ms without a good frame, at most limit times
 * in a row, then sets bit 64 of the status word. limit 0 switches the watchdog off. */
KORVEL_API int32_t Korvel_AutoReconnect(uint32_t limit, uint32_t stall_timeout_ms);
/* How long the watchdog pauses after a port cycle (default 1000 ms). */
KORVEL_API int32_t Korvel_AutoReconnectWait(uint32_t wait_ms);

#ifdef __cplusplus
}
#endif

#endif /* KORVEL_API_H */
