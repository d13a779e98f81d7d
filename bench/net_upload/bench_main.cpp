// Upload throughput of a URL session against the command-line curl (-T, output discarded), both to
// the same loopback kit server in the same run: a 200 MiB file, median of three runs each.
#include <net/url_session.h>

#include <foundation/clock.h>
#include <testing/http/server.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

namespace {

using namespace platform;
constexpr size_t kSize = size_t(200) << 20;

double seconds(MonotonicTime a, MonotonicTime b) { return toSeconds(b - a); }

// The vector is taken by value, so sorting leaves the caller's order alone. Three samples give
// index 1, the middle one; an even count would give the upper of the two middle values, and an
// empty vector must not be passed.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double uploadOurs(const std::string &url, const std::string &file) {
    auto session = net::URLSession::sessionWithConfiguration(
        net::URLSessionConfiguration::ephemeralSessionConfiguration());
    auto req = *net::URLRequest::fromString(url);
    req.setHTTPMethod("PUT");
    // The completion handler holds this promise by reference, so the function has to wait on its
    // future before returning. An error, a missing response or a status other than 200 all arrive
    // as false.
    std::promise<bool> done;
    auto task = session->uploadTaskWithRequestFromFile(req, file,
                                                       [&](auto &, auto &r, const std::optional<Error> &e) {
                                                           done.set_value(!e && r && r->statusCode() == 200);
                                                       });
    // The session, request and task already exist here, so the clock covers the transfer from
    // resume until the handler has reported.
    const auto start = Clock::monotonic();
    task->resume();
    if (!done.get_future().get()) {
        std::fprintf(stderr, "our upload failed\n");
        std::exit(1);
    }
    return seconds(start, Clock::monotonic());
}

// The time includes starting the shell and curl itself, since the clock runs around the whole
// std::system call.
double uploadCurl(const std::string &url, const std::string &file) {
    const std::string command = "curl -s -S -o /dev/null -T '" + file + "' '" + url + "'";
    const auto start = Clock::monotonic();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "curl failed\n");
        std::exit(1);
    }
    return seconds(start, Clock::monotonic());
}

} // namespace

int main() {
    const auto dir =
        std::filesystem::temp_directory_path() / ("bench-net-upload-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    setenv("DEVICE_ROOT", dir.c_str(), 1);
    const std::string file = (dir / "payload.bin").string();
    {
        std::ofstream out(file, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 31 + 7);
        for (size_t i = 0; i < kSize / block.size(); ++i)
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    auto kit = testing_http::Server::start();
    kit->route("PUT", "/upload", testing_http::Reply::text("ok"));
    const std::string url = kit->url("/upload");

    std::vector<double> ours, theirs;
    for (int i = 0; i < 3; ++i) {
        ours.push_back(uploadOurs(url, file));
        theirs.push_back(uploadCurl(url, file));
    }
    // A short upload would look fast, so each request the server recorded must carry all
    // 209,715,200 bytes before a ratio is printed.
    for (const auto &r : kit->requests())
        if (r.bodyLength != kSize) {
            std::fprintf(stderr, "server saw %zu bytes\n", r.bodyLength);
            return 1;
        }
    kit->stop();
    std::filesystem::remove_all(dir);

    const double mib = static_cast<double>(kSize) / (1 << 20);
    const double oursRate = mib / median(ours), curlRate = mib / median(theirs);
    std::printf("bench net-upload: ratio %.2f (ours %.0f MiB/s, curl %.0f MiB/s, 200 MiB, median of 3)\n",
                oursRate / curlRate, oursRate, curlRate);
    return 0;
}
