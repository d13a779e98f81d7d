/*
 * Starts a program with its standard streams on chosen descriptors and, if a device root is given,
 * with DEVICE_ROOT replaced in a copy of this process's environment.
 */
#include "spawn.h"

#include <spawn.h>

extern char **environ;

namespace zqkdemo {

pid_t spawn(std::vector<std::string> args, int in, int out, int err, const std::string &deviceRoot) {
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (deviceRoot.empty() || std::string(*e).rfind("DEVICE_ROOT=", 0) != 0)
            env.emplace_back(*e);
    if (!deviceRoot.empty())
        env.push_back("DEVICE_ROOT=" + deviceRoot);
    // These pointers borrow the strings' buffers, so args and env must stay unchanged until
    // posix_spawn returns.
    std::vector<char *> argv, envp;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int streams[] = {in, out, err};
    for (int i = 0; i < 3; ++i)
        if (streams[i] >= 0)
            posix_spawn_file_actions_adddup2(&actions, streams[i], i);
    pid_t pid = 0;
    // posix_spawn returns its error number directly; any failure is answered as pid 0.
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

} // namespace zqkdemo
