// Identification of the operating system, kernel, distribution and the
// Android / Termux environments.
#pragma once

#include <string>

namespace platform {

enum class OSType : int { Linux = 0, MacOS = 1, Windows = 2, Android = 3, Unknown = 4 };

struct PlatformInfo {
    OSType os = OSType::Unknown;
    std::string kernel_name;
    std::string kernel_release;
    std::string arch;
    bool is_posix = false;
    bool is_termux = false;
    bool is_android = false;
    std::string distro_id;
    std::string distro_name;
    std::string distro_version;
    std::string distro_codename;
    std::string distro_id_like;
};

// Runs the whole detection and returns a fresh record.
PlatformInfo detect();
// The process-wide record, detected on first use.
const PlatformInfo& detect_once();
const char* to_string(OSType os);

}  // namespace platform
