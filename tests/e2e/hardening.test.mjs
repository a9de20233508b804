// Hostile and careless clients against a running node: each case shows a
// fault found by probing the node and checks that it stays mended.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { ethers } from 'ethers';
import { Chain, rpc, step as stepOf } from './lib/node.mjs';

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
