/*
 * Runs the renderer program as a child process for each case and finds the one file it leaves
 * behind. renderAll shares the cases out among threads; each calls renderCase, which builds the
 * command, has run fork and wait, and then inspects the folder. The child's output goes to a log
 * in that same folder, which supplies the text of error messages. Folders must exist beforehand
 * and be distinct, since files of two cases in one folder would be counted together.
 */
#include "tests/e2e/golden/run_case.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace golden {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLogName = "renderer.log";

std::string readText(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string commandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& a : argv) line += (line.empty() ? "" : " ") + a;
    return line;
}

// The child's exit code, or 128 + the signal that ended it (as a shell says).
int run(const std::vector<std::string>& argv, const fs::path& folder) {
    // Holds pointers into argv's strings, which must outlive the call; execv needs the closing
    // null.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Built before fork, because allocating memory in the child of a threaded process can
    // deadlock.
    const std::string log = (folder / kLogName).string();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("cannot start the renderer: ") + std::strerror(errno));
    if (pid == 0) {  // only async-signal-safe calls until exec
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // _exit skips the exit handlers and stream buffers inherited from the parent. 126 means
        // the setup failed, 127 that the program could not be started.
        if (fd < 0 || chdir(folder.c_str()) != 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(126);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    // A signal may interrupt the wait while the child is still running, so EINTR means wait again.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) throw std::runtime_error(std::string("waiting for the renderer: ") + std::strerror(errno));
    // A child ended by signal 11 gives 139.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

TempFolder::TempFolder(const std::string& label) {
    // mkdtemp replaces the six X in place, so afterwards pattern is the real folder name.
    std::string pattern = (fs::temp_directory_path() / ("vant-golden-" + label + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a folder " + pattern + ": " + std::strerror(errno));
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // Takes the error instead of an exception, which would end the program if it left a
    // destructor.
    std::error_code ignored;
    if (!keep_) fs::remove_all(path_, ignored);
}

fs::path renderCase(const Renderer& renderer, const Case& c, const fs::path& folder) {
    std::vector<std::string> argv = {renderer.program.string(), "render",     "--module",
                                     renderer.module.string(),  "--progress", "none"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const int code = run(argv, folder);
    // Reads the log when called, which is after the child has ended and its output is complete.
    auto failure = [&](const std::string& what) {
        std::string said = readText(folder / kLogName);
        if (said.empty()) said = "(nothing)\n";
        return std::runtime_error(what + "\n      command: " + commandLine(argv) + "\n      it said: " + said);
    };
    if (code != 0) throw failure("the renderer exited with code " + std::to_string(code));
    std::vector<fs::path> written;
    for (const fs::directory_entry& e : fs::directory_iterator(folder))
        if (e.path().filename() != kLogName) written.push_back(e.path());
    if (written.size() != 1)
        throw failure("the renderer wrote " + std::to_string(written.size()) + " files; a case renders one frame");
    return written[0];
}

std::vector<Rendered> renderAll(const Renderer& renderer, const std::vector<Case>& cases,
                                const std::vector<fs::path>& folders, int jobs) {
    std::vector<Rendered> results(cases.size());
    // Each next++ hands out a different index, so no two threads write the same result and no lock
    // is needed.
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next++) < cases.size();) {
            try {
                results[i].output = renderCase(renderer, cases[i], folders[i]);
            } catch (const std::exception& e) {
                // An exception leaving a thread's function would terminate the whole program, so
                // it is stored as this case's error.
                results[i].error = e.what();
            }
        }
    };
    std::vector<std::jthread> workers;
    for (size_t k = 0; k < std::min<size_t>(jobs, cases.size()); ++k) workers.emplace_back(work);
    workers.clear();  // joins them
    return results;
}

}  // namespace golden
