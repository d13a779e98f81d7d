// The thumbnails service: interfaces, client checks, and the per-connection objects.
#include <Marrowgate/thumbnails_service.h>

#include <Marrowgate/agent_environment.h>

#include <GlancerThumbnailing/thumbnail_addition.h>
#include <sandbox/sandbox.h>

#include <foundation/file_coordinator.h>
#include <foundation/keyed_archive.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace Marrowgate {

using GlancerThumbnailing::GLNThumbnailAddition;
using GlancerThumbnailing::GLNThumbnailsServiceErrorDomain;
using platform::xpc::Argument;
using platform::xpc::ArgumentKind;
using platform::xpc::Arguments;
using platform::xpc::Invocation;

namespace {

// Both kinds travel as archived objects, so a value for such a slot has to be built by urlValue or
// errorValue below and not handed over as a plain value.
ArgumentKind urlKind() { return ArgumentKind::archived("url"); }
ArgumentKind errorKind() { return ArgumentKind::archived("error"); }

// An absent argument, a value that is no archived URL, text that does not parse and a URL that is
// not a file URL all come back as nullopt, so callers have one failure to handle. The count is
// tested first because the client decides how many arguments arrive.
std::optional<platform::URL> urlArgument(const Invocation &call, size_t index) {
    if (call.arguments().size() <= index)
        return std::nullopt;
    const std::string *text = platform::archive::urlFromObject(call.arguments()[index].value);
    if (!text)
        return std::nullopt;
    auto url = platform::URL::fromString(*text);
    if (!url || !url->isFileURL())
        return std::nullopt;
    return url;
}

Argument urlValue(const platform::URL &url) {
    return Argument(platform::archive::urlObject(url.description()));
}
Argument errorValue(const platform::Error &e) { return Argument(platform::archive::errorObject(e)); }

// Two codes are used here: 1 when the call has no usable URL or the client may not touch the
// document, 0 when no thumbnail addition could be loaded from it.
platform::Error serviceError(int64_t code) { return platform::Error(GLNThumbnailsServiceErrorDomain, code); }

// The URL to judge a document by: the physical one behind a promise that is not kept yet.
platform::URL lookedUp(const platform::URL &url) {
    // Starts as the URL asked for, which is therefore the answer if coordination fails and the
    // block below never runs.
    platform::URL result = url;
    platform::files::FileCoordinator::coordinateReading(
        url, platform::files::FileCoordinator::ImmediatelyAvailableMetadataOnly,
        [&](const platform::URL &coordinated) {
            // With no promise behind it, the coordinated URL itself is taken. The block writes to
            // a local by reference, so it has to run before coordinateReading returns.
            result =
                platform::files::FileCoordinator::physicalURLForPromise(coordinated).value_or(coordinated);
        },
        nullptr);
    return result;
}

// Whether the client may do `op` on the document (a missing file counts as refused).
bool clientMay(const platform::xpc::PeerIdentity &client, platform::sandbox::Operation op,
               const platform::URL &url) {
    // A path that cannot be mapped to the host is refused without asking the sandbox.
    auto host = hostPathFor(url.filePath().value_or(""));
    return host && platform::sandbox::check(client, op, *host);
}

// GLNCopyReadSandboxExtension: the token names the file the descriptor really opens.
std::optional<std::string> readToken(const platform::URL &url) {
    auto host = hostPathFor(url.filePath().value_or(""));
    if (!host)
        return std::nullopt;
    // O_PATH gives a descriptor that only locates the file, so its contents are not opened for
    // reading.
    int fd = ::open(host->c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char resolved[PATH_MAX];
    // The kernel shows each open descriptor as a link to its file, with symbolic links on the way
    // already resolved. For descriptor 7 the link read is /proc/self/fd/7.
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(link.c_str(), resolved, sizeof resolved - 1);
    ::close(fd);
    // readlink returns -1 on failure, which must be caught before the cast to size_t below turns
    // it into a huge length. It also writes no terminating zero, so the string is built from the
    // count.
    if (n <= 0)
        return std::nullopt;
    auto token = platform::sandbox::issueReadExtension(std::string(resolved, static_cast<size_t>(n)));
    if (!token.ok())
        return std::nullopt;
    return *token;
}

// The document URL of the call as looked up (a promise's physical URL), when the client may do `op`
// on it. Everything after the check works on this URL, never on the one asked for.
std::optional<platform::URL> checkedURL(const platform::xpc::PeerIdentity &client,
                                        platform::sandbox::Operation op, const Invocation &call) {
    auto url = urlArgument(call, 0);
    if (!url)
        return std::nullopt;
    // The look-up comes before the check so that the permission is judged on the very URL that is
    // returned. Checking first would judge the promise and then hand out another file.
    platform::URL physical = lookedUp(*url);
    if (!clientMay(client, op, physical))
        return std::nullopt;
    return physical;
}

// has: metadata access is what a client needs to learn whether the index knows a document.
void answerHas(const platform::xpc::PeerIdentity &client, GLNThumbnailAdditionIndex &index,
               const Invocation &call) {
    auto url = checkedURL(client, platform::sandbox::Operation::ReadMetadata, call);
    // A missing flag, or one that is not a boolean, counts as false: the last hit date is then not
    // asked to change.
    bool update = call.arguments().size() > 1 && call.arguments()[1].value.asBool().value_or(false);
    // A refusal gets the same false as a document the index does not know, so the client cannot
    // tell the two apart.
    if (!url)
        return call.reply({Argument(platform::Value(false))});
    index.hasThumbnailForURL(*url, update, [&](bool has) { call.reply({Argument(platform::Value(has))}); });
}

} // namespace

// Built once, on the first call, and shared by every connection afterwards; C++ makes the
// initialisation of a local static thread-safe. The selector strings must match those given to
// `on` in checkedIndexObject.
platform::xpc::InterfaceRef thumbnailAdditionIndexInterface() {
    static platform::xpc::InterfaceRef interface = [] {
        auto i = platform::xpc::Interface::make("GLNThumbnailAdditionIndexInterface");
        // The first list holds the arguments of the call without its completion, here the URL and
        // the flag; the second holds what the completion receives, here one boolean.
        i->add("hasThumbnailForURL:updateLastHitDate:completion:", {urlKind(), ArgumentKind::value()},
               std::vector<ArgumentKind>{ArgumentKind::value()});
        i->add("removeThumbnailForURL:completion:", {urlKind()},
               std::vector<ArgumentKind>{ArgumentKind::value()});
        i->add("addThumbnailForURL:completion:", {urlKind()},
               std::vector<ArgumentKind>{ArgumentKind::value()});
        return platform::xpc::InterfaceRef(i);
    }();
    return interface;
}

platform::xpc::InterfaceRef thumbnailsInterface() {
    static platform::xpc::InterfaceRef interface = [] {
        auto i = platform::xpc::Interface::make("GLNThumbnailsInterface");
        // The four reply slots are store URL, metadata, read token and error, in that order. Both
        // replies in thumbnailsStoreURLForURL fill all four and leave empty those that do not
        // apply.
        i->add(
            "thumbnailsStoreURLForURL:completionBlock:", {urlKind()},
            std::vector<ArgumentKind>{urlKind(), ArgumentKind::value(), ArgumentKind::value(), errorKind()});
        i->add("removeThumbnailAdditionsOnURL:completionBlock:", {urlKind()},
               std::vector<ArgumentKind>{errorKind()});
        i->add("hasThumbnailForURL:updateLastHitDate:completion:", {urlKind(), ArgumentKind::value()},
               std::vector<ArgumentKind>{ArgumentKind::value()});
        // The reply carries a live object, not data, so its slot names the interface that the
        // client's later calls on it follow.
        i->add("askThumbnailAdditionIndex:", {},
               std::vector<ArgumentKind>{ArgumentKind::proxy(thumbnailAdditionIndexInterface())});
        return platform::xpc::InterfaceRef(i);
    }();
    return interface;
}

GLNThumbnailsService::GLNThumbnailsService(platform::xpc::PeerIdentity client,
                                           std::shared_ptr<GLNThumbnailAdditionIndex> index)
    : client_(std::move(client)), index_(std::move(index)) {}

// The handlers share a copy of this service, so the original may be a temporary, as it is in
// shouldAcceptNewConnection.
platform::xpc::ExportedObjectRef GLNThumbnailsService::exportedObject() {
    auto object = platform::xpc::ExportedObject::make(thumbnailsInterface());
    // The service lives as long as the object that answers for it.
    auto self = std::make_shared<GLNThumbnailsService>(*this);
    object->on("thumbnailsStoreURLForURL:completionBlock:",
               [self](const Invocation &c) { self->thumbnailsStoreURLForURL(c); });
    object->on("removeThumbnailAdditionsOnURL:completionBlock:",
               [self](const Invocation &c) { self->removeThumbnailAdditionsOnURL(c); });
    object->on("hasThumbnailForURL:updateLastHitDate:completion:",
               [self](const Invocation &c) { self->hasThumbnailForURL(c); });
    object->on("askThumbnailAdditionIndex:",
               [self](const Invocation &c) { self->askThumbnailAdditionIndex(c); });
    return object;
}

void GLNThumbnailsService::thumbnailsStoreURLForURL(const Invocation &call) {
    auto none = [&](const platform::Error &e) {
        call.reply({Argument(), Argument(), Argument(), errorValue(e)});
    };
    // Reading the thumbnail needs ReadData on the document, where asking whether one exists needs
    // only ReadMetadata.
    auto physical = checkedURL(client_, platform::sandbox::Operation::ReadData, call);
    if (!physical)
        return none(serviceError(1));
    auto host = hostPathFor(physical->filePath().value_or(""));
    // This tests the agent's own access, after the client's has been checked. errno means
    // something only if access() ran, so a path with no host counterpart is reported as EXDEV.
    if (!host || ::access(host->c_str(), R_OK) != 0)
        return none(platform::Error::posix(host ? errno : EXDEV));
    platform::Error error;
    auto addition = GLNThumbnailAddition::initWithAdditionsPresentOnURL(*physical, &error);
    if (!addition)
        return none(serviceError(0));
    // The token is for the addition's file, not for the document. Failing to get one does not fail
    // the call: the client still receives the URL and metadata, with the third slot empty.
    auto token = readToken(addition->additionURL());
    call.reply({urlValue(addition->additionURL()), Argument(addition->metadata()),
                token ? Argument(platform::Value(*token)) : Argument(), Argument()});
}

void GLNThumbnailsService::removeThumbnailAdditionsOnURL(const Invocation &call) {
    auto url = checkedURL(client_, platform::sandbox::Operation::WriteData, call);
    if (!url)
        return call.reply({errorValue(serviceError(1))});
    platform::Error error;
    // Here the error from the removal is passed on as it is, while a refusal above is answered
    // with code 1.
    if (!GLNThumbnailAddition::removeAdditionsOnURL(*url, &error))
        return call.reply({errorValue(error)});
    // An empty error slot is how success is told.
    call.reply({Argument()});
}

void GLNThumbnailsService::hasThumbnailForURL(const Invocation &call) { answerHas(client_, *index_, call); }

void GLNThumbnailsService::askThumbnailAdditionIndex(const Invocation &call) {
    call.reply({Argument(checkedIndexObject())});
}

// Makes a new object for each request, bound to the identity of the client that asked. The
// handlers hold their own copies of client and index, so the object does not depend on this
// service staying alive.
platform::xpc::ExportedObjectRef GLNThumbnailsService::checkedIndexObject() {
    auto object = platform::xpc::ExportedObject::make(thumbnailAdditionIndexInterface());
    auto client = client_;
    auto index = index_;
    // Turns a piece of index work into a handler that runs it only with a URL that passed
    // checkedURL for `op`, and answers false otherwise. A new method that changes the index should
    // be registered through it.
    auto guarded = [client,
                    index](platform::sandbox::Operation op,
                           std::function<void(const platform::URL &, std::function<void(bool)>)> work) {
        return [client, op, work](const Invocation &call) {
            auto url = checkedURL(client, op, call);
            // Holds the invocation by reference, so it may be called only while that invocation
            // exists.
            auto reply = [&call](bool ok) { call.reply({Argument(platform::Value(ok))}); };
            if (!url)
                return reply(false);
            work(*url, reply);
        };
    };
    // Not wrapped in `guarded`, whose work receives only the URL: this call also has a flag to
    // read, which answerHas does.
    object->on("hasThumbnailForURL:updateLastHitDate:completion:",
               [client, index](const Invocation &call) { answerHas(client, *index, call); });
    object->on("removeThumbnailForURL:completion:",
               guarded(platform::sandbox::Operation::WriteData,
                       [index](const platform::URL &u, std::function<void(bool)> r) {
                           index->removeThumbnailForURL(u, r);
                       }));
    object->on("addThumbnailForURL:completion:",
               guarded(platform::sandbox::Operation::WriteData,
                       [index](const platform::URL &u, std::function<void(bool)> r) {
                           index->addThumbnailForURL(u, r);
                       }));
    return object;
}

bool GLNThumbnailsServiceDelegate::shouldAcceptNewConnection(const platform::xpc::ConnectionRef &connection) {
    const auto &peer = connection->peer();
    // A peer without a known identity is refused. One running as the agent's own user is accepted
    // with no entitlement, and one of another user needs it.
    if (!peer || (peer->uid != getuid() && !peer->hasEntitlement(kMarrowgateClientEntitlement)))
        return false;
    auto wrapped = platform::xpc::InterfaceConnection::make(connection);
    wrapped->setExportedInterface(thumbnailsInterface());
    wrapped->setExportedObject(GLNThumbnailsService(*peer, index_).exportedObject());
    // The handler is stored in the connection itself, so a strong pointer here would form a cycle
    // and the connection would never be freed.
    std::weak_ptr<platform::xpc::InterfaceConnection> weak = wrapped;
    std::weak_ptr<GLNThumbnailsServiceDelegate> self = weak_from_this();
    wrapped->setInvalidationHandler([self, weak] {
        auto delegate = self.lock();
        auto gone = weak.lock();
        if (!delegate)
            return;
        // Locals are destroyed in reverse order: the lock is released first, then `gone` may drop
        // the last reference to the connection, and the delegate that owns the mutex goes last.
        std::lock_guard lock(delegate->lock_);
        std::erase_if(delegate->connections_, [&](const auto &c) { return c == gone; });
    });
    {
        std::lock_guard lock(lock_);
        // This list keeps the accepted connection alive until its invalidation handler takes it
        // out.
        connections_.push_back(wrapped);
    }
    // Resumed last, when interface, object and handler are set and the connection is listed.
    // Started earlier, it could be invalidated before it was added, and its entry would then stay
    // in the list.
    wrapped->resume();
    return true;
}

platform::Result<RunningService> startThumbnailsService(std::shared_ptr<GLNThumbnailAdditionIndex> index,
                                                        platform::QueueRef queue) {
    PLATFORM_TRY_ASSIGN(auto listener, platform::xpc::Listener::create(kMarrowgateServiceName, queue));
    auto delegate = std::make_shared<GLNThumbnailsServiceDelegate>(std::move(index));
    std::weak_ptr<GLNThumbnailsServiceDelegate> weak = delegate;
    // The listener holds the delegate weakly; once the delegate is gone, new connections are
    // cancelled.
    listener->setEventHandler([weak](const platform::xpc::ListenerEvent &event) {
        auto self = weak.lock();
        if (!event.connection)
            return;
        if (!self || !self->shouldAcceptNewConnection(event.connection))
            event.connection->cancel();
    });
    listener->resume();
    // The caller has to keep this result, since the delegate in it is owned by nothing else here.
    return RunningService{listener, delegate};
}

} // namespace Marrowgate
