// Sample documents built from a fixed-seed generator, so every run times the same bytes.
#include "sample_documents.h"

#include <random>
#include <string>
#include <vector>

namespace bench {
namespace {

using platform::Value;

// Draws words, numbers and flags from a fixed-seed engine, out of which the four builders assemble
// their documents. Each builder makes its own Generator, so its result depends only on the count
// it is given and not on calls made before it. Draws are consumed in program order, so adding,
// dropping or moving one shifts those that follow within the same document. Three builders return
// a tree of values; portalRecordsText writes JSON text directly and numbers its records itself.
class Generator {
public:
    std::string word() {
        // Two of the sixteen words carry a two-byte UTF-8 letter, so the text is not pure ASCII.
        // None holds a quote, a backslash or a control character, which portalRecordsText relies
        // on when it quotes a sentence without escaping it.
        static const char *const kWords[] = {
            "feedback", "project", "build",  "form",   "question",    "answer",       "device", "portal",
            "sync",     "paired",  "report", "choice", "caf\xC3\xA9", "na\xC3\xAFve", "log",    "diagnostic"};
        // A plain remainder of the engine's output gives the same word with any standard library;
        // the library distributions are free to differ between implementations.
        return kWords[rng_() % (sizeof kWords / sizeof *kWords)];
    }
    std::string sentence(size_t words) {
        std::string s;
        for (size_t i = 0; i < words; ++i) {
            if (i)
                s += ' ';
            s += word();
        }
        return s;
    }
    // The limit is the divisor, so it must be above zero; results run from 0 to limit - 1.
    int64_t integer(int64_t limit) { return static_cast<int64_t>(rng_() % static_cast<uint64_t>(limit)); }
    // Gives 0 to 999.999 in steps of a thousandth: a remainder of 123456 becomes 123.456.
    double real() { return static_cast<double>(rng_() % 1000000) / 1000.0; }
    bool flag() { return rng_() % 2 == 0; }

private:
    std::mt19937_64 rng_{20261221};
};

} // namespace

// A project holds 4 forms, 24 questions and 72 choices. Inner arrays are filled first, then moved
// into the dictionary that owns them, so a choice's values are drawn before those of its question.
Value portalReply(size_t projects) {
    Generator g;
    Value::Array list;
    for (size_t p = 0; p < projects; ++p) {
        Value::Array forms;
        for (int f = 0; f < 4; ++f) {
            Value::Array questions;
            for (int q = 0; q < 6; ++q) {
                Value::Array choices;
                for (int c = 0; c < 3; ++c)
                    choices.push_back(
                        Value::dictionary({{"id", g.integer(1000000)}, {"text", g.sentence(3)}}));
                // A braced list is evaluated left to right, so the draws happen in the written
                // order. The null suits JSON; property lists have no such type, and the other two
                // trees hold none.
                questions.push_back(Value::dictionary({{"id", g.integer(1000000)},
                                                       {"prompt", g.sentence(8)},
                                                       {"required", g.flag()},
                                                       {"weight", g.real()},
                                                       {"choices", Value(std::move(choices))},
                                                       {"condition", Value::null()}}));
            }
            forms.push_back(Value::dictionary({{"id", g.integer(1000000)},
                                               {"title", g.sentence(4)},
                                               {"updated", "2026-12-21T20:00:00Z"},
                                               {"questions", Value(std::move(questions))}}));
        }
        list.push_back(Value::dictionary({{"id", g.integer(100000)},
                                          {"name", g.sentence(2)},
                                          {"description", g.sentence(20)},
                                          {"active", g.flag()},
                                          {"forms", Value(std::move(forms))}}));
    }
    return Value::dictionary({{"projects", Value(std::move(list))}, {"status", 0}});
}

Value preferences(size_t domains) {
    Generator g;
    Value::Dictionary root;
    for (size_t d = 0; d < domains; ++d) {
        Value::Dictionary domain;
        for (int k = 0; k < 12; ++k) {
            // The suffix keeps a domain's 12 keys distinct when a word is drawn twice; without it
            // the later entry would replace the earlier one.
            std::string key = g.word() + "." + std::to_string(k);
            // With k from 0 to 11 each kind appears twice: 1 and 7 give integers, 5 and 11 reach
            // the default and give mixed arrays.
            switch (k % 6) {
            case 0:
                domain[key] = Value(g.sentence(5));
                break;
            case 1:
                domain[key] = Value(g.integer(1 << 30));
                break;
            case 2:
                domain[key] = Value(g.flag());
                break;
            case 3:
                domain[key] = Value(g.real());
                break;
            case 4:
                domain[key] = Value(platform::Date{static_cast<double>(g.integer(800000000))});
                break;
            default:
                domain[key] = Value::array({g.sentence(2), g.integer(100), Value(platform::Data(24, 0x5A))});
            }
        }
        root["com.example.domain" + std::to_string(d)] = Value(std::move(domain));
    }
    return Value(std::move(root));
}

// Sequence numbers can pass 32 bits, hence the long long shift. The payload's byte is the record
// number cut to eight bits, so record 257 passes 1, as record 1 does.
Value messagePayload(size_t records) {
    Generator g;
    Value::Array list;
    for (size_t r = 0; r < records; ++r) {
        list.push_back(
            Value::dictionary({{"identifier", "record-" + std::to_string(r)},
                               {"label", g.sentence(4)},
                               {"sequence", g.integer(1LL << 40)},
                               {"status", Value::unsignedInteger(static_cast<uint64_t>(g.integer(1 << 20)))},
                               {"score", g.real()},
                               {"pending", g.flag()},
                               {"stamp", Value(platform::Date{g.real()})},
                               {"payload", Value(platform::Data(32, static_cast<uint8_t>(r)))},
                               {"tags", Value::array({g.word(), g.word(), g.word()})}}));
    }
    return Value::dictionary({{"records", Value(std::move(list))}, {"version", 3}});
}

std::string portalRecordsText(size_t projects) {
    Generator g;
    std::string out = "[";
    // One counter numbers records of every kind, so no id repeats. A project uses 1 + 5 * (1 + 2 *
    // 11 + 10 * 8) = 516 ids, and the second project therefore starts at 517.
    int64_t next = 1;
    auto quoted = [](const std::string &text) { return "\"" + text + "\""; };
    for (size_t p = 0; p < projects; ++p) {
        out += p ? ",{" : "{";
        out += "\"id\":" + std::to_string(next++) + ",\"project_name\":" + quoted(g.sentence(2)) +
               ",\"status\":\"Active\",\"forms\":[";
        for (int f = 0; f < 5; ++f) {
            out += f ? ",{" : "{";
            out += "\"id\":" + std::to_string(next++) + ",\"name\":" + quoted(g.sentence(2)) +
                   ",\"is_active\":1,\"form_type\":\"Bug\",\"question_groups\":[";
            std::vector<int64_t> questions;
            for (int q = 0; q < 2; ++q) {
                out += q ? ",{" : "{";
                out += "\"id\":" + std::to_string(next++) + ",\"title\":" + quoted(g.sentence(3)) +
                       ",\"sort_order\":" + std::to_string(q) + ",\"questions\":[";
                for (int i = 0; i < 10; ++i) {
                    // Must come before the increment below, so that the stored number is the id
                    // this question is about to get.
                    questions.push_back(next);
                    out += i ? ",{" : "{";
                    out += "\"id\":" + std::to_string(next++) + ",\"text\":" + quoted(g.sentence(6)) +
                           ",\"tat\":\":q" + std::to_string(i) +
                           "\",\"answer_widget\":\"Text Field\",\"sort_order\":" + std::to_string(i) + "}";
                }
                out += "]}";
            }
            out += "],\"form_responses\":{\"complete\":[";
            for (int r = 0; r < 10; ++r) {
                out += r ? ",{" : "{";
                out += "\"id\":" + std::to_string(next++) + ",\"title\":" + quoted(g.sentence(2)) +
                       ",\"answers\":[";
                // Answers point at the first seven collected ids, all from the form's first group:
                // 4 to 10 in the very first form. The index is unchecked, so the count must stay
                // within the form's 20 questions.
                for (int a = 0; a < 7; ++a) {
                    out += a ? ",{" : "{";
                    out += "\"id\":" + std::to_string(next++) +
                           ",\"question_id\":" + std::to_string(questions[static_cast<size_t>(a)]) +
                           ",\"values\":[" + quoted(g.sentence(3)) + "]}";
                }
                out += "],\"created_at\":\"2026-01-01T00:00:00Z\"}";
            }
            out += "]}}";
        }
        out += "]}";
    }
    return out + "]";
}

} // namespace bench
