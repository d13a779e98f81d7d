// The system log's text as the store reads it back and Syslog writes it out. Input: the bytes of a
// "system.log". Every record becomes one line (more where its message holds line breaks) ending in
// a line break, and the text written is valid UTF-8.
#include <Syslog/syslog_lines.h>

#include <foundation/log_store.h>
#include <foundation/text.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    platform::log::store::RecordParser parser(platform::Date{788918400.0});
    SDQSyslogLineFormatter lines;
    std::string out;
    size_t records = 0;
    auto take = [&](platform::log::store::Record &record) {
        ++records;
        size_t before = out.size();
        lines.append(record, out);
        if (out.size() == before || out.back() != '\n')
            std::abort();
    };
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            if (at < text.size())
                parser.line(text.substr(at), take);
            break;
        }
        parser.line(text.substr(at, end - at), take);
        at = end + 1;
    }
    parser.finish(take);
    if (!platform::isValidUTF8(out))
        std::abort();
    if (records == 0 && !text.empty() && text != "\n" &&
        text.find_first_not_of('\n') != std::string_view::npos)
        std::abort();
    return 0;
}
