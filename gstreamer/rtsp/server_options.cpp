// The RTSP server's options, read with CLI11 as korvel reads its own. Nothing from the command
// line enters the launch line unchecked: the device is a bus-port path, the size one of the
// camera's, the numbers in range.
#include "server_options.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <regex>

#include "camera_settings/camera_settings.h"

namespace korvel::rtsp {

namespace {

// Turns the command line into a checked ServerOptions and then into the text of the pipeline to
// launch. CLI11 fills the fields and refuses numbers out of range; ParseServerOptions then
// translates the size and codec, matches the path and device against patterns, and loads the
// credentials file if one is named. LaunchLine pastes its fields in without a check of its own, so
// it must be given options for which ParseServerOptions returned nullopt.
constexpr long kMaxCredentialsFile = 4096;

// Returns the exit code so that a caller can report and end in one statement, "return Usage(...)".
// The message goes through %s because it quotes user input, where a percent sign must stay text.
int Usage(const std::string& message) {
    std::fprintf(stderr, "korvel-rtsp-server: %s\nTry 'korvel-rtsp-server --help'.\n",
                 message.c_str());
    return kExitUsage;
}

}  // namespace

bool IsLoopback(const std::string& address) {
    // Only a literal address parses. A host name such as "localhost" gives null here and therefore
    // counts as not loopback.
    GInetAddress* inet = g_inet_address_new_from_string(address.c_str());
    if (inet == nullptr) return false;
    const bool loopback = g_inet_address_get_is_loopback(inet);
    g_object_unref(inet);
    return loopback;
}

std::string ReadCredentials(const std::string& path, Credentials* credentials) {
    // Non-blocking, so that a FIFO given as the file cannot hold the server before it checks.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return path + ": " + std::strerror(errno);
    struct stat st {};
    std::string problem;
    // The checks ask the open descriptor, not the path, so they describe the very file that is
    // read below even if the path is replaced meanwhile.
    if (fstat(fd, &st) != 0) {
        problem = path + ": " + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        problem = path + " is not a regular file";
    } else if (st.st_mode & (S_IROTH | S_IWOTH)) {
        problem = path + " may be read or written by other users; 'chmod 600 " + path +
                  "' keeps the password to its owner";
    } else if (st.st_size > kMaxCredentialsFile) {
        problem = path + " is larger than a credentials file (" +
                  std::to_string(kMaxCredentialsFile) + " bytes at most)";
    }
    std::string text;
    if (problem.empty()) {
        // Group access only warns: mode 0640 reaches this point, while 0644 was refused above for
        // its read bit for others.
        if (st.st_mode & (S_IRGRP | S_IWGRP)) {
            std::fprintf(stderr,
                         "korvel-rtsp-server: warning: %s may be read by its group; 'chmod 600' "
                         "keeps the password to its owner\n",
                         path.c_str());
        }
        // One byte more than the largest accepted file, so a file that passed the size check fits
        // whole.
        char buffer[kMaxCredentialsFile + 1];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0) {
            problem = path + ": " + std::strerror(errno);
        } else {
            text.assign(buffer, static_cast<std::size_t>(got));
        }
    }
    close(fd);
    if (!problem.empty()) return problem;
    // Without a newline, find gives npos and substr takes the whole text, so a file of one
    // unterminated line works.
    const std::string line = text.substr(0, text.find('\n'));
    // Only the first colon separates: "user:a:b" gives the user "user" and the password "a:b". A
    // user name therefore cannot contain a colon.
    const std::size_t colon = line.find(':');
    std::string password = colon == std::string::npos ? "" : line.substr(colon + 1);
    // A file saved with CRLF line ends leaves a carriage return here, which would otherwise become
    // part of the password.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (colon == std::string::npos || colon == 0 || password.empty()) {
        return path + ": the first line must be USER:PASSWORD, neither empty";
    }
    // The caller's credentials are written only once everything has passed; on failure they keep
    // their former value.
    credentials->user = line.substr(0, colon);
    credentials->password = password;
    return "";
}

std::optional<int> ParseServerOptions(int argc, char** argv, ServerOptions* options) {
    CLI::App app(
        "korvel-rtsp-server: serves the ZQ880 camera over RTSP (H.264 or MJPEG), one camera "
        "pipeline shared by every client",
        "korvel-rtsp-server");
    app.footer(
        "The camera is served at rtsp://ADDRESS:PORT/PATH; the program prints the address when "
        "it is ready. Ctrl-C or SIGTERM ends it.\nKORVEL_SIMULATE=1 serves the simulated "
        "camera.\nExit codes: 0 ended by a signal, 1 the server or the camera failed, 2 wrong "
        "command line or credentials file.");
    app.set_help_flag("-h,--help", "Show this help and exit");
    app.add_option("--address", options->address,
                   "Listen on this IP address (default 127.0.0.1: this machine only; 0.0.0.0 "
                   "serves every network: protect it with --auth-file)")
        ->type_name("IP");
    app.add_option("--port", options->port, "TCP port (default 8554; 0 picks a free one)")
        ->check(CLI::Range(0, 65535));
    app.add_option("--path", options->path, "Path of the stream (default /camera)")
        ->type_name("PATH");
    // Size and codec are bound to local strings because they need translating after the parse. The
    // other options are written straight into their fields, whose initial values stay when an
    // option is not given.
    std::string size = "1920x1080";
    app.add_option("--size", size,
                   "Sensor size: a code, a name or WxH, as korvel takes it: " + SensorSizeList() +
                       " (default 1920x1080)")
        ->type_name("SIZE");
    std::string codec = "h264";
    app.add_option("--codec", codec, "h264 (default) or mjpeg (lighter on the CPU)")
        ->check(CLI::IsMember({"h264", "mjpeg"}));
    app.add_option("--bitrate", options->bitrate_kbit,
                   "H.264 bit rate in kbit/s, 100 to 100000 (default 4000)")
        ->check(CLI::Range(100, 100000));
    app.add_option("--quality", options->quality, "MJPEG quality, 1 to 100 (default 85)")
        ->check(CLI::Range(1, 100));
    app.add_option("--device", options->device,
                   "The camera at this bus and port path, as 'korvel list' prints it")
        ->type_name("BUS-PORT");
    std::string auth_file;
    app.add_option("--auth-file", auth_file,
                   "Ask clients for the user and password on the first line of FILE "
                   "(USER:PASSWORD; the file must not be readable by others)")
        ->type_name("FILE");
    try {
        // CLI11's CallForHelp is itself a ParseError, so its handler must come first; otherwise
        // --help would end as a usage error with code 2.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::printf("%s", app.help().c_str());
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        return Usage(e.what());
    }

    const std::optional<std::int32_t> code = ParseSensorSize(size);
    if (!code) return Usage("--size " + size + ": the camera has " + SensorSizeList());
    options->width = static_cast<int>(FindSensorSize(*code)->width);
    options->height = static_cast<int>(FindSensorSize(*code)->height);
    options->codec = codec == "mjpeg" ? Codec::kMjpeg : Codec::kH264;
    // RTP's JPEG header holds the size in units of 8 pixels in one byte: 2040 at most (larger
    // pictures go out as 0x0, which clients such as ffmpeg cannot show).
    if (options->codec == Codec::kMjpeg && (options->width > 2040 || options->height > 2040)) {
        // 2040 / 8 = 255 still fits the byte, but 2048 / 8 = 256 does not, so 2048x1536 is refused
        // for MJPEG and stays available for H.264.
        return Usage(
            "--codec mjpeg carries at most 2040 pixels a side over RTP; take --size "
            "1920x1080 or smaller, or H.264");
    }
    // Needs at least one segment: "/camera" and "/a/b" match, while "/", "camera" and "/camera/"
    // do not.
    static const std::regex path_form("^(/[A-Za-z0-9._~-]+)+$");
    if (!std::regex_match(options->path, path_form)) {
        return Usage("--path " + options->path +
                     ": a path such as /camera (letters, digits, '.', '_', '~', '-' between "
                     "slashes)");
    }
    // Bus, dash, port, then up to six hub levels: "1-4.2" matches. The device is the one free text
    // that reaches the launch line, and this form leaves out spaces and "!", which would start new
    // properties or elements there.
    static const std::regex device_form("^[0-9]{1,3}-[0-9]{1,3}(\\.[0-9]{1,3}){0,6}$");
    if (!options->device.empty() && !std::regex_match(options->device, device_form)) {
        return Usage("--device " + options->device +
                     ": a bus and port path as 'korvel list' prints it (1-4.2)");
    }
    // Parsed only to see that it is an IP address; the text itself stays in the options.
    GInetAddress* inet = g_inet_address_new_from_string(options->address.c_str());
    if (inet == nullptr) {
        return Usage("--address " + options->address +
                     ": an IP address (127.0.0.1, ::1, 0.0.0.0 or one of this machine's)");
    }
    g_object_unref(inet);
    // Without --auth-file the credentials stay nullopt, which is different from an empty user and
    // password.
    if (!auth_file.empty()) {
        Credentials credentials;
        const std::string problem = ReadCredentials(auth_file, &credentials);
        if (!problem.empty()) return Usage("--auth-file " + problem);
        options->credentials = credentials;
    }
    return std::nullopt;
}

std::string LaunchLine(const ServerOptions& o) {
    // The outer parentheses make the elements one bin, the form an RTSP media factory launches.
    // The factory finds the stream by the payloader's name, pay0, so both branches below must keep
    // it.
    std::string line = "( korvelsrc name=source";
    if (!o.device.empty()) line += " device=" + o.device;
    line += " ! video/x-raw,format=YUY2,width=" + std::to_string(o.width) +
            ",height=" + std::to_string(o.height);
    // A slow encoder drops the older frame, never builds up delay.
    line += " ! queue max-size-buffers=2 max-size-bytes=0 max-size-time=0 leaky=downstream";
    if (o.codec == Codec::kH264) {
        // I420 keeps the encoder to 4:2:0, which decoders widely support, instead of the camera's
        // 4:2:2. config-interval=-1 sends the parameter sets with every IDR frame, so a client
        // that joins the shared pipeline late can start decoding at the next one.
        line +=
            " ! videoconvert ! video/x-raw,format=I420"
            " ! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=15 bitrate=" +
            std::to_string(o.bitrate_kbit) + " ! rtph264pay name=pay0 pt=96 config-interval=-1 )";
    } else {
        // 26 is RTP's fixed payload type for JPEG, while the 96 used for H.264 is from the dynamic
        // range. jpegenc takes YUY2 directly, so this branch needs no videoconvert.
        line +=
            " ! jpegenc quality=" + std::to_string(o.quality) + " ! rtpjpegpay name=pay0 pt=26 )";
    }
    return line;
}

}  // namespace korvel::rtsp
