// Fuzz target for the token endpoint's answers: any body, at any status, parses into a response
// that either failed or holds only what the JSON object said.
#include <Kernwork/token.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const platform::Data body(data, data + size);
    for (int status : {200, 400, 500}) {
        auto response = Kernwork::KRNTokenResponse::parse(body, status, std::nullopt);
        if (response.error &&
            (!response.token.empty() || !response.refreshToken.empty() || !response.code.empty()))
            std::abort();
        if (response.succeeded() != (status == 200 && !response.error))
            std::abort();
        (void)response.errorDescription();
    }
    return 0;
}
