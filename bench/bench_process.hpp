// What the upload benchmarks read about a server process from /proc.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace marvolin::bench {

// utime + stime of PID in seconds, 0 once it has ended: a worker may end while it is counted.
inline double process_cpu_seconds(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size()) {
        return 0;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) {
            utime = std::stoull(field);
        } else if (i == 15) {
            stime = std::stoull(field);
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The parent of PID, 0 when it cannot be read.
inline int parent_pid(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    int parent = 0;
    fields >> state >> parent;
    return parent;
}

// PID and the processes it started, e.g. a server's master and its worker processes.
inline std::vector<int> process_family(int pid) {
    std::vector<int> family{pid};
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") == std::string::npos &&
            parent_pid(std::stoi(name)) == pid) {
            family.push_back(std::stoi(name));
        }
    }
    return family;
}

// CPU seconds of the processes in FAMILY together.
inline double family_cpu_seconds(const std::vector<int>& family) {
    double total = 0;
    for (int pid : family) {
        total += process_cpu_seconds(pid);
    }
    return total;
}

// The resident memory of PID in MiB (VmRSS), 0 when it cannot be read.
inline double process_rss_mib(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0;
}

}  // namespace marvolin::bench
