/*
 * Prints the run's transcript to stdout and cuts secrets in the program output it quotes. `output`
 * splits a text into lines and passes each through shortenSecrets, which walks it word by word,
 * asks secretName whether a word names a secret and remembers the answer for the next word.
 * Nothing is carried from one line to the next. The other printers write their text as given.
 */
#include "transcript.h"

#include <cctype>
#include <cstdio>
#include <sstream>
#include <string_view>

namespace device_runner {

namespace {

constexpr std::string_view kSecretNames[] = {"token", "ticket", "key", "signature", "password", "secret"};

// Matches by ending, without regard to case: "accessToken" counts, "tokens" does not.
bool secretName(std::string_view word) {
    std::string lower;
    for (char c : word)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto name : kSecretNames)
        if (lower.size() >= name.size() && lower.compare(lower.size() - name.size(), name.size(), name) == 0)
            return true;
    return false;
}

bool valueChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=' || c == '_' ||
           c == '-' || c == '.';
}

} // namespace

std::string shortenSecrets(const std::string &line) {
    std::string out;
    size_t i = 0;
    bool afterSecretName = false;
    while (i < line.size()) {
        if (!valueChar(line[i])) {
            // A name and its value stand apart by blanks, a colon, an equals sign or quotes only.
            if (line[i] != ' ' && line[i] != ':' && line[i] != '=' && line[i] != '"')
                afterSecretName = false;
            out += line[i++];
            continue;
        }
        size_t end = i;
        while (end < line.size() && valueChar(line[end]))
            ++end;
        std::string_view word(line.data() + i, end - i);
        // "signature 0123456789ab" becomes "signature 012345…"; a value under ten characters stays
        // whole and is itself tested as a name.
        if (afterSecretName && word.size() >= 10) {
            out.append(word.substr(0, 6));
            out += "…";
            afterSecretName = false;
        } else {
            out.append(word);
            afterSecretName = secretName(word);
        }
        i = end;
    }
    return out;
}

void part(int number, const std::string &title) { std::printf("\n%d. %s\n", number, title.c_str()); }

void command(const std::string &device, const std::string &text) {
    std::printf("   [%s] $ %s\n", device.c_str(), text.c_str());
}

void output(const std::string &text) {
    std::istringstream lines(text);
    // An empty text prints nothing, and a last line without a newline still prints.
    for (std::string line; std::getline(lines, line);)
        std::printf("   | %s\n", shortenSecrets(line).c_str());
}

void note(const std::string &text) { std::printf("   %s\n", text.c_str()); }

void flush() { std::fflush(stdout); }

} // namespace device_runner
