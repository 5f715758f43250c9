#pragma once
// Runs the real program of a generated installation (tools/makeinstall) and shell commands, for the tests of the
// program through the client library's server.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace programrun {

namespace fs = std::filesystem;

inline std::string run(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;)
            out.append(buffer, n);
        pclose(p);
    }
    return out;
}

inline std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

inline std::string lineAfter(const std::string& text, const std::string& label)
{
    std::smatch m;
    return std::regex_search(text, m, std::regex(label + ": ([^\n]*)")) ? m[1].str() : std::string();
}

// An installation written by tools/makeinstall into a new temporary folder (removed with it), with the listing's
// TCP port, a chart number of the practice and the practice's folder.
struct GeneratedInstallation {
    fs::path dir;
    std::string listing, port, chart;
    fs::path practice;

    GeneratedInstallation(const std::string& prefix, int patients)
    {
        std::random_device rd;
        dir = fs::temp_directory_path() / (prefix + std::to_string(rd()));
        listing = run(quoted(fs::path(DOVEX_SOURCE_DIR) / "tools/makeinstall/makeinstall") + " --build " +
                      quoted(DOVEX_BINARY_DIR) + " --out " + quoted(dir) + " --patients " + std::to_string(patients) +
                      " 2>&1");
        port = lineAfter(listing, "TCP port");
        chart = lineAfter(listing, "Chart number");
        const std::string practiceLine = lineAfter(listing, "Practice");
        practice = practiceLine.substr(0, practiceLine.find(" ("));
    }
    ~GeneratedInstallation()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    GeneratedInstallation(const GeneratedInstallation&) = delete;
    GeneratedInstallation& operator=(const GeneratedInstallation&) = delete;

    bool complete() const { return !port.empty() && !chart.empty() && !practice.empty(); }
};

class Program {
public:
    Program(const fs::path& dir) : dir_(dir)
    {
        const std::string program = (dir / "DovexLCMMS17").string();
        const std::string output = (dir / "program.out").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::chdir(dir.c_str());
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::setenv("DOVEX_UNATTENDED_ANSWERS", "", 1);
            std::freopen(output.c_str(), "w", stdout);
            std::freopen((output + ".err").c_str(), "w", stderr);
            ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Program()
    {
        if (running()) {
            ::kill(pid_, SIGTERM);
            for (int i = 0; i < 100 && running(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (running())
                ::kill(pid_, SIGKILL);
        }
        ::waitpid(pid_, nullptr, 0);
    }
    bool running()
    {
        if (exited_)
            return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_)
            exited_ = true;
        return !exited_;
    }
    std::string output() const
    {
        std::ifstream in(dir_ / "program.out", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The answer to `command` (an lcm-query command line ending with the chart number), asked again every 200 ms
    // while the program starts, up to 30 s: the first answer with an MSA segment, or the last output.
    std::string askWhileStarting(const std::string& command)
    {
        std::string answer;
        for (int i = 0; i < 150 && answer.find("MSA|") == std::string::npos && running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            answer = run(command + " 2>&1");
        }
        return answer;
    }

private:
    fs::path dir_;
    pid_t pid_ = 0;
    bool exited_ = false;
};

} // namespace programrun
