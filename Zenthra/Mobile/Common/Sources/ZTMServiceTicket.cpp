/*
 * Builds a service ticket from an initial token and packs it into one line of text.
 * serviceTicketWithRequest fills the initial token from the sign-on token and the request. The
 * caller must then set the public key, without which tokenString returns nothing. tokenString
 * makes the envelope, writes it as XML, strips, compresses and encodes it, in that order.
 */
#include "ZTMServiceTicket.h"

#include <ZTFEncryption.h>
#include <ZTFLog.h>

#include <foundation/plist.h>

#include <zlib.h>

std::shared_ptr<ZTMServiceTicket>
ZTMServiceTicket::serviceTicketWithRequest(const ZTMInitialToken::RequestRef &request,
                                           const std::shared_ptr<ZTMSSOToken> &ssoToken,
                                           std::shared_ptr<ZTMInitialToken> initialToken) {
    auto ticket = std::make_shared<ZTMServiceTicket>(std::move(initialToken));
    // The parameter was moved from on the line above, so the token has to be reached through the
    // ticket.
    auto &token = ticket->initialToken_;
    if (!token)
        return ticket;
    if (ssoToken) {
        auto owner = ssoToken->principal();
        // Copied so that the two tokens do not share one principal object. A sign-on token without
        // a principal clears the one here, whereas a null sign-on token leaves it alone.
        token->setPrincipal(owner ? owner->copy() : nullptr);
        auto session = ssoToken->sessionToken();
        ZTF_LOG_INFO("SIZE TEST: Session token size %d", static_cast<int>(session ? session->size() : 0));
        token->setSessionToken(session);
    }
    if (request) {
        token->setAppID(request->appID());
        token->setAppIDKey(request->appIDKey());
    }
    return ticket;
}

std::optional<std::string> ZTMServiceTicket::tokenString() const {
    auto key = publicKey();
    if (!initialToken_ || !key)
        return std::nullopt;
    auto envelope = initialToken_->tokenEnvelopeWithPublicKey(key, deviceIdentity());
    if (!envelope)
        return std::nullopt;
    auto xml = platform::plist::writeXML(platform::Value(std::move(*envelope)));
    if (!xml)
        return std::nullopt;
    ZTF_LOG_INFO("SIZE TEST: Service ticket size before striping %d", static_cast<int>(xml->size()));
    std::string stripped = ZTMInitialToken::strippedPropertyListString(*xml);
    ZTF_LOG_INFO("SIZE TEST: Service ticket size before zipping %d", static_cast<int>(stripped.size()));

    // compressBound gives the largest size the output can reach, so compress2 has enough room. The
    // variable holds the buffer's capacity going in and the number of bytes written coming out,
    // and the later resize cuts the unused tail, which would otherwise be encoded too.
    uLongf length = compressBound(static_cast<uLong>(stripped.size()));
    platform::Data compressed(length);
    double start = ZTF_PROFILE_START(std::nullopt);
    int status = compress2(compressed.data(), &length, reinterpret_cast<const Bytef *>(stripped.data()),
                           static_cast<uLong>(stripped.size()), Z_BEST_COMPRESSION);
    ZTF_PROFILE_END(std::nullopt, start);
    if (status != Z_OK) {
        ZTF_LOG_ERROR("Failed to compress service ticket with error: %d", status);
        return std::nullopt;
    }
    compressed.resize(length);
    ZTF_LOG_INFO("SIZE TEST: Service ticket size before base64 encoding %d",
                 static_cast<int>(compressed.size()));
    auto encoded = ZTFEncodeBase64(ZTFBytes(compressed));
    if (!encoded)
        return std::nullopt;
    std::string ticket = kZTMServiceTicketPrefix + *encoded;
    ZTF_LOG_INFO("SIZE TEST: Service ticket size is %d", static_cast<int>(ticket.size()));
    return ticket;
}
