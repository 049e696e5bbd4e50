// The RTSP server's command line and its credentials file.
#pragma once

#include <optional>
#include <string>

namespace korvel::rtsp {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

enum class Codec { kH264, kMjpeg };

struct Credentials {
    std::string user;
    std::string password;
};

struct ServerOptions {
    std::string address = "127.0.0.1";
    int port = 8554;
    std::string path = "/camera";
    int width = 1920, height = 1080;
    Codec codec = Codec::kH264;
    int bitrate_kbit = 4000;  // H.264
    int quality = 85;         // MJPEG
    std::string device;
    std::optional<Credentials> credentials;
};

// Reads the command line. Returns an exit code when the program ends here (help: 0, a wrong
// command line or credentials file: 2, with the reason on standard error), nullopt to serve.
std::optional<int> ParseServerOptions(int argc, char** argv, ServerOptions* options);

// Reads "USER:PASSWORD" from the first line of a regular file that only its owner may read
// (others: refused; its group: a warning). Empty string on success, else why not.
std::string ReadCredentials(const std::string& path, Credentials* credentials);

// The pipeline the media factory launches (korvelsrc, the size, the encoder and payloader).
std::string LaunchLine(const ServerOptions& options);

// Whether the address is a loopback address (127.0.0.0/8, ::1).
bool IsLoopback(const std::string& address);

}  // namespace korvel::rtsp
