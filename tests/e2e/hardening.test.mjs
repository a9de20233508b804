// Hostile and careless clients against a running node: each case shows a
// fault found by probing the node and checks that it stays mended.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { ethers } from 'ethers';
import { CHAIN_ID, Chain, KEYS, rpc, step as stepOf } from './lib/node.mjs';

let chain;
const step = (name, fn) => stepOf(() => chain, name, fn);

before(async () => {
  chain = await Chain.start({ blockInterval: '100ms' });
});

after(async () => {
  await chain?.stop();
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const blockNumber = async () => BigInt(await rpc(chain.httpUrl, 'eth_blockNumber'));

// One OBRI frame: the count of length bytes, the length big-endian, the message.
function frame(message) {
  let len = message.length;
  const bytes = [];
  while (len > 0) {
    bytes.unshift(len & 0xff);
    len >>= 8;
  }
  return Buffer.concat([Buffer.from([bytes.length, ...bytes]), message]);
}
// Requests with an empty body: the field number of each kind of request.
const request = (field) => frame(Buffer.from([(field << 3) | 2, 0]));
const OBRI = { flush: 2, commit: 7, beginBlock: 10, endBlock: 11 };

step('a pending query while the node starts and unlocks an account is answered, never a crash', async () => {
  const password = 'start-up password';
  const key = ethers.Wallet.createRandom();
  const address = await rpc(chain.httpUrl, 'personal_importRawKey', [key.privateKey.slice(2), password]);
  const passwordFile = path.join(chain.dir, 'password.txt');
  fs.writeFileSync(passwordFile, `${password}\n`);
  const before = await blockNumber();
  await chain.kill(chain.quillon);
  const args = chain.quillonArgs;
  chain.quillonArgs = [...args, '--unlock', address, '--password', passwordFile];
  chain.startQuillon();
  chain.quillonArgs = args;

  // Hammer "pending" from before the endpoint opens until well after.
  let answered = 0;
  let firstSign;
  const deadline = Date.now() + 30000;
  while (Date.now() < deadline && answered < 200) {
    assert.equal(chain.quillon.exitCode, null, 'quillon ended');
    assert.equal(chain.quillon.signalCode, null, 'quillon was killed by a signal');
    try {
      const [nonce, balance] = await Promise.all([
        rpc(chain.httpUrl, 'eth_getTransactionCount', [address, 'pending']),
        rpc(chain.httpUrl, 'eth_getBalance', [address, 'pending']),
      ]);
      assert.equal(nonce, '0x0');
      assert.equal(balance, '0x0');
      // The first time the endpoint serves, the account is already unlocked.
      if (answered++ === 0) {
        firstSign = await rpc(chain.httpUrl, 'eth_sign', [address, '0x01']).catch((e) => e);
      }
    } catch (e) {
      if (!/ECONNREFUSED|fetch failed/.test(`${e.message} ${e.cause?.code}`)) throw e;
    }
  }
  assert.ok(answered >= 200, `only ${answered} pending queries answered`);
  assert.equal(chain.quillon.signalCode, null, 'quillon was killed by a signal');
  assert.equal(typeof firstSign, 'string', `eth_sign at the first answer: ${firstSign?.message}`);
  // corvane-dev is back (and holds the consensus role) once blocks go on.
  await Chain.until('new blocks after the restart', async () => (await blockNumber()) > before + 1n);
});

step('a second OBRI connection cannot make consensus calls', async () => {
  const socket = net.connect(chain.obriPort, '127.0.0.1');
  await new Promise((resolve, reject) => socket.once('connect', resolve).once('error', reject));
  const received = [];
  socket.on('data', (d) => received.push(d));
  socket.write(Buffer.concat([request(OBRI.beginBlock), request(OBRI.endBlock), request(OBRI.commit), request(OBRI.flush)]));
  await Chain.until('the answers', async () => Buffer.concat(received).includes(Buffer.from([0x01, 0x02, 0x1a, 0x00])), 10000);
  socket.destroy();
  const answers = Buffer.concat(received).toString('latin1');
  const refusals = answers.split('consensus calls are reserved for the connection that made the first one').length - 1;
  assert.equal(refusals, 3, `answers: ${JSON.stringify(answers)}`);

  // The node never runs ahead of what corvane-dev decided.
  for (let i = 0; i < 5; i++) {
    const height = BigInt((await chain.corvaneStatus()).latest_block_height);
    assert.ok((await blockNumber()) <= height + 1n, 'the node is ahead of corvane-dev');
    await sleep(100);
  }
  const at = await blockNumber();
  await Chain.until('blocks go on', async () => (await blockNumber()) >= at + 3n);
});

// ---- clients that send and never read their answers

// The node's resident memory in bytes.
function rss(pid) {
  const line = fs.readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmRSS:'));
  return Number(line.split(/\s+/)[1]) * 1024;
}

// A contract whose every call returns 256 KiB of zeros: a large answer for
// a small request.
async function deployBigAnswer() {
  const wallet = new ethers.Wallet(KEYS[0], new ethers.JsonRpcProvider(chain.httpUrl, CHAIN_ID, { staticNetwork: true }));
  const runtime = '6204000060' + '00f3'; // PUSH3 0x040000 PUSH1 0 RETURN
  const init = '0x6007' + '80' + '600b' + '6000' + '39' + '6000' + 'f3' + runtime;
  const tx = await wallet.sendTransaction({ data: init, gasLimit: 200000n, type: 0 });
  const receipt = await tx.wait();
  return receipt.contractAddress;
}

const call = (id, to) => ({ jsonrpc: '2.0', id, method: 'eth_call', params: [{ to, gas: '0x1000000' }, 'latest'] });

// A socket that is never read from: what the node sends piles up in it.
async function connect(options) {
  const socket = net.connect(options);
  await new Promise((resolve, reject) => socket.once('connect', resolve).once('error', reject));
  socket.pause();
  socket.on('error', () => {});
  return socket;
}

// A masked WebSocket text frame (clients must mask).
function wsFrame(text) {
  const payload = Buffer.from(text);
  const mask = Buffer.from([1, 2, 3, 4]);
  const len = payload.length;
  const head = len < 126 ? Buffer.from([0x81, 0x80 | len])
    : len < 65536 ? Buffer.from([0x81, 0x80 | 126, len >> 8, len & 0xff])
      : Buffer.concat([Buffer.from([0x81, 0x80 | 127, 0, 0, 0, 0]), Buffer.from([len >>> 24, (len >> 16) & 0xff, (len >> 8) & 0xff, len & 0xff])]);
  const body = Buffer.alloc(len);
  for (let i = 0; i < len; i++) body[i] = payload[i] ^ mask[i % 4];
  return Buffer.concat([head, mask, body]);
}

const CLIENTS = 50;
// Each client sends MESSAGES batches of BATCH calls (answers of 4 MiB): 24
// MiB of answers per client.
const MESSAGES = 6;
const BATCH = 8;
const batch = (to) => JSON.stringify(Array.from({ length: BATCH }, (_, i) => call(i, to)));

// Opens CLIENTS non-reading connections of one transport, each asking for
// large answers; returns them.
async function nonReaders(transport, to) {
  const clients = [];
  for (let c = 0; c < CLIENTS; c++) {
    if (transport === 'http') {
      const url = new URL(chain.httpUrl);
      const s = await connect({ host: url.hostname, port: Number(url.port) });
      const body = batch(to);
      for (let i = 0; i < MESSAGES; i++) {
        s.write(`POST / HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: ${body.length}\r\n\r\n${body}`);
      }
      clients.push(s);
    } else if (transport === 'ws') {
      const url = new URL(chain.wsUrl);
      const s = await connect({ host: url.hostname, port: Number(url.port) });
      // The upgrade's answer is read (frames go after it); nothing more is.
      const upgraded = new Promise((resolve) => s.once('data', resolve));
      s.resume();
      s.write(`GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
        `Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nOrigin: http://localhost\r\n\r\n`);
      await upgraded;
      s.pause();
      for (let i = 0; i < MESSAGES; i++) s.write(wsFrame(batch(to)));
      clients.push(s);
    } else {
      const s = await connect({ path: chain.ipcPath });
      for (let i = 0; i < MESSAGES; i++) s.write(batch(to) + '\n');
      clients.push(s);
    }
  }
  return clients;
}

step(`${CLIENTS} clients per transport that never read hold bounded memory, given back when they go`, async () => {
  const to = await deployBigAnswer();
  const answer = await rpc(chain.httpUrl, 'eth_call', [{ to }, 'latest']);
  assert.equal(answer.length, 2 + 2 * 0x40000);
  const pid = chain.quillon.pid;
  const MiB = 1024 * 1024;
  const base = rss(pid);
  const report = [];
  for (const transport of ['ws', 'ipc', 'http']) {
    const clients = await nonReaders(transport, to);
    // Each client's answers are computed within a few seconds; an HTTP
    // answer nobody takes is dropped after 10 s.
    let peak = 0;
    const until = Date.now() + (transport === 'http' ? 14000 : 5000);
    while (Date.now() < until) {
      peak = Math.max(peak, rss(pid) - base);
      await sleep(250);
    }
    const held = rss(pid) - base;
    // A WebSocket or IPC client past the bound is closed once the answer
    // being written has waited 5 s more (--rpcunsenttimeout): its memory
    // goes back while the client is still there, and the node ends its
    // side of the connection.
    let closed = 0;
    if (transport !== 'http') {
      await sleep(7000);
      closed = rss(pid) - base;
      const ended = clients.map((s) => new Promise((resolve) => {
        s.once('end', resolve).once('close', resolve);
        s.on('data', () => {});
        s.resume();
      }));
      const timeout = sleep(10000).then(() => 'timeout');
      assert.notEqual(await Promise.race([Promise.all(ended), timeout]), 'timeout', `${transport}: connections not closed`);
    }
    for (const s of clients) s.destroy();
    await sleep(1500);
    const after = rss(pid) - base;
    report.push(`${transport}: peak +${(peak / MiB).toFixed(0)} MiB, held +${(held / MiB).toFixed(0)} MiB, ` +
      `closed +${(closed / MiB).toFixed(0)} MiB, after +${(after / MiB).toFixed(0)} MiB`);
    assert.ok(closed < 160 * MiB, `${transport} memory not given back while the clients stay: ${report.at(-1)}`);
    // A client holds at most the answer being written and one more (4 MiB
    // each here). Before the bound: 24 MiB (of a 64 MiB queue) kept per
    // WebSocket or IPC client, an HTTP answer kept for a minute.
    assert.ok(held < CLIENTS * 12 * MiB, `${transport}: ${report.at(-1)}`);
    assert.ok(after < 160 * MiB, `${transport} memory not given back: ${report.at(-1)}`);
    // The node still serves.
    assert.ok((await blockNumber()) > 0n);
  }
  console.log(report.join('\n'));
});
