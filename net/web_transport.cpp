// The browser's transport (see net/web_transport.h) and its JavaScript glue.
//
// The glue keeps each link on the module object (Module.webLinks[handle]):
// its relay socket, its RTCPeerConnection and data channel, the queue of
// datagrams received, its state and why it closed. State numbers are
// WebLinkState's.
#include "net/web_transport.h"

#include <emscripten.h>

#include <algorithm>

EM_JS(int, web_link_open, (const char* relayUrl, const char* room, int host, const char* iceServers,
                           int maxQueued), {
    var WAITING = 0, CONNECTING = 1, OPEN = 2, CLOSED = 3;
    Module.webLinks = Module.webLinks || [];
    var link = {state: WAITING, reason: "", queue: [], socket: null, peer: null, channel: null,
                pending: [], described: false};
    var handle = Module.webLinks.length;
    Module.webLinks.push(link);

    function close(reason) {
        if (link.state === CLOSED) return;
        link.state = CLOSED;
        link.reason = reason;
        if (link.socket) link.socket.close();
        if (link.channel) link.channel.close();
        if (link.peer) link.peer.close();
    }
    function signal(message) {
        if (link.socket && link.socket.readyState === 1) link.socket.send(JSON.stringify(message));
    }
    function useChannel(channel) {
        link.channel = channel;
        channel.binaryType = "arraybuffer";
        channel.onopen = function() {
            if (link.state === CLOSED) return;
            // The relay's socket stays open until the link closes, so that
            // no page that is late to see its channel open hears that the
            // other left the room; nothing more goes through it.
            link.state = OPEN;
        };
        channel.onmessage = function(event) {
            if (typeof event.data === "string" || link.queue.length >= maxQueued) return;
            link.queue.push(new Uint8Array(event.data));
        };
        channel.onclose = function() { close("the connection to the other player was lost"); };
    }
    function takeCandidate(candidate) {
        link.peer.addIceCandidate(candidate).catch(function() {});
    }
    // Both pages are in the room: the host offers.
    function startPeer() {
        if (link.peer) return;
        link.state = CONNECTING;
        var servers = [];
        try { servers = JSON.parse(UTF8ToString(iceServers)); } catch (e) {}
        link.peer = new RTCPeerConnection({iceServers: Array.isArray(servers) ? servers : []});
        link.peer.onicecandidate = function(event) {
            if (event.candidate) signal({candidate: event.candidate.toJSON()});
        };
        link.peer.onconnectionstatechange = function() {
            if (link.peer.connectionState === "failed") close("no connection to the other player could be made");
        };
        if (host) {
            useChannel(link.peer.createDataChannel("korvastrum", {ordered: false, maxRetransmits: 0}));
            link.peer.createOffer()
                .then(function(offer) { return link.peer.setLocalDescription(offer); })
                .then(function() { signal({description: link.peer.localDescription.toJSON()}); })
                .catch(function(e) { close("the connection could not be offered: " + e.message); });
        } else {
            link.peer.ondatachannel = function(event) { useChannel(event.channel); };
        }
    }
    function takeDescription(description) {
        link.peer.setRemoteDescription(description)
            .then(function() {
                link.described = true;
                link.pending.forEach(takeCandidate);
                link.pending = [];
                if (description.type !== "offer") return null;
                return link.peer.createAnswer()
                    .then(function(answer) { return link.peer.setLocalDescription(answer); })
                    .then(function() { signal({description: link.peer.localDescription.toJSON()}); });
            })
            .catch(function(e) { close("the other page's connection was not understood: " + e.message); });
    }

    var url = UTF8ToString(relayUrl) + "?room=" + encodeURIComponent(UTF8ToString(room)) +
              "&as=" + (host ? "host" : "guest");
    try {
        link.socket = new WebSocket(url);
    } catch (e) {
        close("the relay's address is not valid: " + url);
        return handle;
    }
    link.socket.onmessage = function(event) {
        if (link.state === CLOSED || link.state === OPEN) return;
        var message;
        try { message = JSON.parse(event.data); } catch (e) { return; }
        if (message.relay === "welcome" && message.others > 0) startPeer();
        else if (message.relay === "arrived") startPeer();
        else if (message.relay === "left") close("the other player left");
        else if (!link.peer) return;
        else if (message.description) takeDescription(message.description);
        else if (message.candidate && link.described) takeCandidate(message.candidate);
        else if (message.candidate) link.pending.push(message.candidate);
    };
    link.socket.onclose = function(event) {
        if (link.state === OPEN) return;
        close(event.code >= 4000 && event.reason ? event.reason : "the relay closed the connection");
    };
    link.socket.onerror = function() {
        if (link.state !== OPEN) close("the relay cannot be reached at " + UTF8ToString(relayUrl));
    };
    return handle;
});

EM_JS(void, web_link_close, (int handle), {
    var link = Module.webLinks[handle];
    if (!link) return;
    if (link.socket) link.socket.close();
    if (link.channel) link.channel.close();
    if (link.peer) link.peer.close();
    Module.webLinks[handle] = null;
});

EM_JS(int, web_link_state, (int handle), {
    var link = Module.webLinks[handle];
    return link ? link.state : 3;
});

// Copies the link's close reason to `out` (at most `capacity` bytes with its
// terminating zero).
EM_JS(void, web_link_reason, (int handle, char* out, int capacity), {
    var link = Module.webLinks[handle];
    stringToUTF8(link ? link.reason : "", out, capacity);
});

// 1 when the channel took the datagram, 0 when it was dropped: no channel
// open, or too much waiting in it already.
EM_JS(int, web_link_send, (int handle, const uint8_t* data, int size), {
    var link = Module.webLinks[handle];
    if (!link || link.state !== 2 || link.channel.readyState !== "open") return 0;
    if (link.channel.bufferedAmount > 65536) return 0;
    try {
        link.channel.send(HEAPU8.slice(data, data + size));
    } catch (e) {
        return 0;
    }
    return 1;
});

// Takes the oldest datagram queued: copies at most `capacity` bytes of it to
// `buffer` and returns its whole length; -1 when none waits.
EM_JS(int, web_link_receive, (int handle, uint8_t* buffer, int capacity), {
    var link = Module.webLinks[handle];
    if (!link || link.queue.length === 0) return -1;
    var bytes = link.queue.shift();
    HEAPU8.set(bytes.subarray(0, Math.min(bytes.length, capacity)), buffer);
    return bytes.length;
});

WebTransport::WebTransport(const WebLinkConfig& config)
    : handle_(web_link_open(config.relayUrl.c_str(), config.room.c_str(), config.host ? 1 : 0,
                            config.iceServers.c_str(), MAX_QUEUED)) {}

WebTransport::~WebTransport() {
    web_link_close(handle_);
}

void WebTransport::send(const uint8_t* data, size_t size) {
    if (size > 65536) return;  // far beyond any packet of the session's
    if (web_link_send(handle_, data, static_cast<int>(size))) bytesSent_ += size;
}

bool WebTransport::receive(uint8_t* buffer, size_t capacity, size_t* size) {
    const int length = web_link_receive(handle_, buffer, static_cast<int>(std::min<size_t>(capacity, 1 << 30)));
    if (length < 0) return false;
    *size = static_cast<size_t>(length);
    bytesReceived_ += *size;
    return true;
}

WebLinkState WebTransport::state() const {
    return static_cast<WebLinkState>(std::clamp(web_link_state(handle_), 0, 3));
}

std::string WebTransport::closeReason() const {
    char reason[256] = {};
    web_link_reason(handle_, reason, sizeof reason);
    return reason;
}
