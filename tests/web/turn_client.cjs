// A small TURN client over UDP for the tests: Allocate with the long-term
// credential mechanism (the 401 and its nonce, then MESSAGE-INTEGRITY:
// HMAC-SHA1 keyed with MD5(username:realm:password)), and CreatePermission
// toward a peer, each answered with the response's class and error code.
//
//   const client = await turnClient(host, port);
//   await client.binding()                      -> {ok, code, reason}: STUN
//   await client.allocate(username, password)   -> {ok, code, reason, relayed}
//   await client.permit(peerAddress)            -> {ok, code, reason}
//   client.close()
"use strict";

const crypto = require("node:crypto");
const dgram = require("node:dgram");

const MAGIC = 0x2112a442;
const METHOD = { binding: 0x001, allocate: 0x003, createPermission: 0x008 };
const ATTRIBUTE = {
  username: 0x0006, messageIntegrity: 0x0008, errorCode: 0x0009, xorPeerAddress: 0x0012,
  realm: 0x0014, nonce: 0x0015, requestedTransport: 0x0019, xorRelayedAddress: 0x0016,
};
const ANSWER_MS = 3000;

function attribute(type, value) {
  const padded = Buffer.alloc(4 + Math.ceil(value.length / 4) * 4);
  padded.writeUInt16BE(type, 0);
  padded.writeUInt16BE(value.length, 2);
  value.copy(padded, 4);
  return padded;
}

// A request of `method` with `attributes` ([type, Buffer]...), its
// MESSAGE-INTEGRITY made with `key` when one is given.
function request(method, id, attributes, key) {
  const body = Buffer.concat(attributes.map(([type, value]) => attribute(type, value)));
  const header = Buffer.alloc(20);
  header.writeUInt16BE(method, 0);  // class: request
  header.writeUInt32BE(MAGIC, 4);
  id.copy(header, 8);
  if (!key) {
    header.writeUInt16BE(body.length, 2);
    return Buffer.concat([header, body]);
  }
  // The integrity covers the message with its length counting the integrity.
  header.writeUInt16BE(body.length + 24, 2);
  const mac = crypto.createHmac("sha1", key).update(Buffer.concat([header, body])).digest();
  return Buffer.concat([header, body, attribute(ATTRIBUTE.messageIntegrity, mac)]);
}

// The response's class and attributes, or null when `data` is no STUN
// response to `id`.
function parse(data, id) {
  if (data.length < 20 || data.readUInt32BE(4) !== MAGIC || !data.subarray(8, 20).equals(id)) return null;
  const type = data.readUInt16BE(0);
  const klass = ((type >> 7) & 2) | ((type >> 4) & 1);  // 2 success, 3 error
  const attributes = new Map();
  for (let at = 20; at + 4 <= data.length;) {
    const length = data.readUInt16BE(at + 2);
    attributes.set(data.readUInt16BE(at), data.subarray(at + 4, at + 4 + length));
    at += 4 + Math.ceil(length / 4) * 4;
  }
  const error = attributes.get(ATTRIBUTE.errorCode);
  return {
    ok: klass === 2,
    code: error ? (error[2] & 7) * 100 + error[3] : 0,
    reason: error ? error.subarray(4).toString() : "",
    attributes,
  };
}

// An XOR-...-ADDRESS attribute's IPv4 address, or null.
function readXorAddress(value) {
  if (!value || value.length < 8 || value[1] !== 0x01) return null;
  const address = (value.readUInt32BE(4) ^ MAGIC) >>> 0;
  return [24, 16, 8, 0].map((shift) => (address >>> shift) & 255).join(".");
}

function xorAddress(address, port) {
  const value = Buffer.alloc(8);
  value[1] = 0x01;  // IPv4
  value.writeUInt16BE(port ^ (MAGIC >>> 16), 2);
  const parts = address.split(".").map(Number);
  value.writeUInt32BE((((parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3]) ^ MAGIC) >>> 0, 4);
  return value;
}

async function turnClient(host, port) {
  const socket = dgram.createSocket("udp4");
  await new Promise((resolve) => socket.bind(0, "127.0.0.1", resolve));
  const waiting = new Map();  // transaction id (hex) -> resolve
  socket.on("message", (data) => {
    const id = data.subarray(8, 20);
    const done = waiting.get(id.toString("hex"));
    if (done) done(parse(data, id));
  });
  let credentials = null;  // {username, realm, nonce, key}

  function ask(method, attributes, key) {
    const id = crypto.randomBytes(12);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        waiting.delete(id.toString("hex"));
        reject(new Error(`no answer from the TURN server at ${host}:${port} in ${ANSWER_MS} ms`));
      }, ANSWER_MS);
      waiting.set(id.toString("hex"), (answer) => {
        clearTimeout(timer);
        waiting.delete(id.toString("hex"));
        resolve(answer);
      });
      socket.send(request(method, id, attributes, key), port, host);
    });
  }
  function signed(attributes) {
    const { username, realm, nonce } = credentials;
    return [...attributes, [ATTRIBUTE.username, Buffer.from(username)], [ATTRIBUTE.realm, realm],
            [ATTRIBUTE.nonce, nonce]];
  }
  const udp = [ATTRIBUTE.requestedTransport, Buffer.from([17, 0, 0, 0])];

  return {
    // The 401's realm and nonce first, then the request signed.
    async allocate(username, password) {
      const challenge = await ask(METHOD.allocate, [udp]);
      if (challenge.code !== 401) return challenge;
      const realm = challenge.attributes.get(ATTRIBUTE.realm);
      const nonce = challenge.attributes.get(ATTRIBUTE.nonce);
      const key = crypto.createHash("md5").update(`${username}:${realm.toString()}:${password}`).digest();
      credentials = { username, realm, nonce, key };
      const answer = await ask(METHOD.allocate, signed([udp]), key);
      answer.relayed = readXorAddress(answer.attributes.get(ATTRIBUTE.xorRelayedAddress));
      return answer;
    },
    binding() { return ask(METHOD.binding, []); },
    permit(peer) {
      return ask(METHOD.createPermission, signed([[ATTRIBUTE.xorPeerAddress, xorAddress(peer, 9)]]), credentials.key);
    },
    close() { socket.close(); },
  };
}

module.exports = { turnClient };
