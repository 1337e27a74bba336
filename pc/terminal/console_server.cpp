// The console socket: listening, the peer check, each console's hello,
// keys and screen updates, and dropping the consoles that misbehave.
#include "pc/terminal/console_server.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "pc/board/clock.h"
#include "pc/board/host_events.h"
#include "pc/board/keyboard.h"
#include "pc/board/video.h"
#include "pc/terminal/console_protocol.h"
#include "pc/terminal/display.h"

namespace pc {

namespace {

constexpr std::size_t kMaxConsoles = 8;
constexpr std::size_t kReadChunk = 4096;
constexpr int kMaxReadsPerPoll = 4;  // a flood of keys cannot hold the program in its poll
constexpr uint64_t kMinDrawIntervalMillis = 15;
constexpr uint64_t kLoneEscapeMillis = 50;
constexpr uint64_t kUnsentMillis = 2000;  // a console that takes nothing this long has stopped reading
constexpr int kListenBacklog = 8;
constexpr std::size_t kMaxPeerGroups = 256;

struct Client {
    int fd = -1;
    int sourceId = 0;
    bool greeted = false;
    bool closing = false;  // answered a status request: goes once everything is sent
    ConsoleMode mode = ConsoleMode::Watch;
    ConsoleReader reader;
    TerminalKeyDecoder keys;
    ScreenPicture picture;
    std::string unsent;
    uint64_t connectedMillis = 0;
    uint64_t partSinceMillis = 0;  // when the unfinished input began
    uint64_t lastKeyMillis = 0;
    uint64_t lastDrawMillis = 0;
    uint64_t unsentSinceMillis = 0;
};

struct ConsoleServerState {
    bool enabled = false;
    std::string program;
    std::string folder;
    bool hasGroup = false;
    gid_t group = 0;
    int listenFd = -1;
    int listenSourceId = 0;
    std::string socketPath;
    std::map<int, std::unique_ptr<Client>> clients;  // by source id
    ConsoleStatusHook statusHook = nullptr;
};

ConsoleServerState Server;

void Tell(const std::string& text) { std::fprintf(stderr, "%s: %s\n", Server.program.c_str(), text.c_str()); }

void CloseClient(Client& client) {
    RemoveHostEventSource(client.sourceId);
    ::close(client.fd);
}

void DropClient(int id) {
    const auto found = Server.clients.find(id);
    if (found == Server.clients.end()) return;
    CloseClient(*found->second);
    Server.clients.erase(found);
}

// Sends what the socket takes now; false when the peer is gone.
bool Flush(Client& client) {
    while (!client.unsent.empty()) {
        const ssize_t sent = ::send(client.fd, client.unsent.data(), client.unsent.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
            client.unsent.erase(0, static_cast<std::size_t>(sent));
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else {
            return sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }
    return true;
}

void Refuse(int fd, std::string_view reason) {
    const std::string line = ConsoleRefusalLine(reason);
    [[maybe_unused]] const ssize_t sent = ::send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::close(fd);
}

bool PeerInGroup(int fd, const ucred& peer) {
    if (!Server.hasGroup) return false;
    if (peer.gid == Server.group) return true;
    std::vector<gid_t> groups(kMaxPeerGroups);
    socklen_t size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) != 0) return false;
    groups.resize(size / sizeof(gid_t));
    for (const gid_t gid : groups) {
        if (gid == Server.group) return true;
    }
    return false;
}

bool PeerAllowed(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
    return peer.uid == ::geteuid() || peer.uid == 0 || PeerInGroup(fd, peer);
}

// Takes the hello; false when the console is to go.
bool Greet(Client& client) {
    ConsoleHello hello;
    const ConsoleRead read = TakeConsoleHello(client.reader, hello);
    if (read == ConsoleRead::Incomplete) return true;
    if (read == ConsoleRead::Bad) {
        client.unsent += ConsoleRefusalLine("not a console hello");
        client.closing = true;
        return true;
    }
    if (hello.version != kConsoleProtocolVersion) {
        client.unsent +=
            ConsoleRefusalLine("this program speaks console protocol " + std::to_string(kConsoleProtocolVersion) +
                               ", not " + std::to_string(hello.version));
        client.closing = true;
        return true;
    }
    client.greeted = true;
    client.mode = hello.mode;
    client.unsent += ConsoleAcceptLine();
    if (hello.mode == ConsoleMode::Status) {
        AppendConsoleFrame(client.unsent, kConsoleStatusFrame, Server.statusHook ? Server.statusHook() : "");
        client.closing = true;
    }
    return true;
}

// Takes the frames that have come; false when the console is to go.
bool TakeFrames(Client& client) {
    ConsoleFrame frame;
    for (;;) {
        const ConsoleRead read = TakeConsoleFrame(client.reader, kMaxConsoleKeyFrame, frame);
        if (read == ConsoleRead::Incomplete) return true;
        if (read == ConsoleRead::Bad || frame.type != kConsoleKeysFrame || client.mode != ConsoleMode::Attach) {
            return false;
        }
        FeedTerminalBytes(client.keys, frame.payload);
    }
}

// Reads what the console sent; false when it is gone or broke the protocol.
bool Receive(Client& client, bool& keys, uint64_t now) {
    char buffer[kReadChunk];
    for (int reads = 0; reads < kMaxReadsPerPoll; ++reads) {
        const ssize_t count = ::recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (count == 0) return false;
        if (count < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        if (client.closing) continue;  // what follows a refusal is not looked at
        if (client.reader.buffer.empty()) client.partSinceMillis = now;
        client.reader.buffer.append(buffer, static_cast<std::size_t>(count));
        if (!client.greeted && !Greet(client)) return false;
        if (client.greeted && !client.closing) {
            if (!TakeFrames(client)) return false;
            keys = true;
            client.lastKeyMillis = now;
        }
        if (static_cast<std::size_t>(count) < sizeof buffer) break;
    }
    return true;
}

bool Stalled(const Client& client, uint64_t now) {
    if (!client.greeted && !client.closing && now - client.connectedMillis >= kConsoleStallMillis) return true;
    if (!client.reader.buffer.empty() && now - client.partSinceMillis >= kConsoleStallMillis) return true;
    return !client.unsent.empty() && now - client.unsentSinceMillis >= kUnsentMillis;
}

// Composes what changed for the console; true when a change waits for the
// next draw (drawn at most every kMinDrawIntervalMillis), which keeps the
// program from an idle sleep until it is drawn.
bool ComposeUpdate(Client& client, uint64_t now) {
    if (!client.greeted || client.closing || !client.unsent.empty()) return false;
    if (client.picture.drawnOnce && now - client.lastDrawMillis < kMinDrawIntervalMillis) {
        return VideoGeneration() != client.picture.drawnGeneration;
    }
    std::string screen;
    if (!ComposeScreen(client.picture, screen)) return false;
    AppendConsoleFrame(client.unsent, kConsoleScreenFrame, screen);
    client.lastDrawMillis = now;
    return false;
}

// One console at a poll: its input, its screen update, its deadlines. True
// when keys came or a screen change waits to be drawn.
bool PumpClient(int id) {
    Client& client = *Server.clients.at(id);
    const uint64_t now = HostMillis();
    bool keys = false;
    const bool hadUnsent = !client.unsent.empty();
    bool keep = Receive(client, keys, now);
    if (keep && !keys && now - client.lastKeyMillis >= kLoneEscapeMillis) FlushPendingEscape(client.keys);
    const bool drawPending = keep && ComposeUpdate(client, now);
    if (keep && !client.unsent.empty()) {
        if (!hadUnsent) client.unsentSinceMillis = now;
        keep = Flush(client);
    }
    if (keep && client.closing && client.unsent.empty()) keep = false;
    if (keep && Stalled(client, now)) keep = false;
    if (!keep) DropClient(id);
    return keys || (keep && drawPending);
}

void AddClient(int fd) {
    auto client = std::make_unique<Client>();
    client->fd = fd;
    client->connectedMillis = HostMillis();
    Client* const entry = client.get();
    HostEventSource source;
    source.pump = [entry]() { return PumpClient(entry->sourceId); };
    source.wait = [entry]() { return HostWait{entry->fd, entry->unsent.empty() ? -1 : entry->fd}; };
    client->sourceId = AddHostEventSource(std::move(source));
    Server.clients.emplace(client->sourceId, std::move(client));
}

bool AcceptWaiting() {
    bool anything = false;
    for (;;) {
        const int fd = ::accept4(Server.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return anything;
        }
        anything = true;
        if (!PeerAllowed(fd)) {
            Refuse(fd, "this user may not use this console");
        } else if (Server.clients.size() >= kMaxConsoles) {
            Refuse(fd, "too many consoles are attached");
        } else {
            AddClient(fd);
        }
    }
}

// True when a running program answers on the socket at `path`.
bool SocketAnswers(const sockaddr_un& address) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answers;
}

void ShareWithGroup(const std::string& path, mode_t mode) {
    if (!Server.hasGroup) return;
    if (::chown(path.c_str(), static_cast<uid_t>(-1), Server.group) != 0 || ::chmod(path.c_str(), mode) != 0) {
        Tell("cannot give the group access to " + path);
    }
}

bool ReadGroup(std::string& error) {
    const char* name = std::getenv("DOOR_CONSOLE_GROUP");
    if (name == nullptr || name[0] == '\0') return true;
    const group* entry = ::getgrnam(name);
    if (entry == nullptr) {
        error = std::string("DOOR_CONSOLE_GROUP: no group \"") + name + "\"";
        return false;
    }
    Server.hasGroup = true;
    Server.group = entry->gr_gid;
    return true;
}

}  // namespace

void EnableConsoleServer(std::string_view program) {
    Server.program = std::string(program);
    Server.enabled = true;
}

void StartConsoleServer(std::string_view name) {
    if (!Server.enabled || Server.listenFd >= 0) return;
    std::string error;
    if (!ReadGroup(error) || !ConsoleFolder(true, Server.folder, error)) {
        Tell(error + "; running without a console");
        return;
    }
    if (Server.folder.empty()) return;  // DOOR_CONSOLE=off
    const std::string path = ConsoleSocketPath(Server.folder, name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        Tell("the console socket path " + path + " is too long; running without a console");
        return;
    }
    path.copy(address.sun_path, path.size());
    if (SocketAnswers(address)) {
        Tell("another program has the console of " + std::string(name) + " (" + path + "); running without a console");
        return;
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
        ::unlink(path.c_str());  // left by a program that is gone
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const mode_t oldMask = ::umask(0177);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::umask(oldMask);
    if (!bound || ::listen(fd, kListenBacklog) != 0) {
        Tell("cannot open the console socket " + path + "; running without a console");
        if (fd >= 0) ::close(fd);
        return;
    }
    ShareWithGroup(Server.folder, 0710);
    ShareWithGroup(path, 0660);
    Server.listenFd = fd;
    Server.socketPath = path;
    HostEventSource source;
    source.fd = fd;
    source.pump = AcceptWaiting;
    source.pumpWhenReady = true;
    Server.listenSourceId = AddHostEventSource(std::move(source));
}

void StopConsoleServer() {
    for (auto& [id, client] : Server.clients) {
        std::string screen;
        if (client->greeted && !client->closing && ComposeScreen(client->picture, screen)) {
            AppendConsoleFrame(client->unsent, kConsoleScreenFrame, screen);
        }
        Flush(*client);
        CloseClient(*client);
    }
    Server.clients.clear();
    if (Server.listenFd < 0) return;
    RemoveHostEventSource(Server.listenSourceId);
    ::close(Server.listenFd);
    ::unlink(Server.socketPath.c_str());
    Server.listenFd = -1;
    Server.listenSourceId = 0;
    Server.socketPath.clear();
}

void SetConsoleStatusHook(ConsoleStatusHook hook) { Server.statusHook = hook; }

const std::string& ConsoleSocket() { return Server.socketPath; }

void ResetConsoleServer() {
    StopConsoleServer();
    Server = ConsoleServerState{};
}

}  // namespace pc
