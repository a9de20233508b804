// The node as processes: quillon with corvane-dev, stopped and restarted
// the ways an operator does.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { ethers } from 'ethers';
import { CHAIN_ID, Chain, KEYS, rpc, step as stepOf } from './lib/node.mjs';
import { startWithClient, stopWithClient } from './lib/client.mjs';

let chain;
let provider;
let wallet;
let nonce = 0;

const step = (name, fn) => stepOf(() => chain, name, fn);

// A signed transfer with the next nonce of KEYS[0].
async function signedTransfer(value = 1n) {
  return wallet.signTransaction({
    type: 0, chainId: CHAIN_ID, to: ethers.Wallet.createRandom().address, value,
    gasLimit: 21000n, gasPrice: 18_000_000_000n, nonce: nonce++,
  });
}

async function receipt(hash, timeoutMs = 30000) {
  let r = null;
  await Chain.until(`the receipt of ${hash}`, async () => (r = await rpc(chain.httpUrl, 'eth_getTransactionReceipt', [hash])) !== null, timeoutMs);
  return r;
}

before(async () => {
  ({ chain, provider } = await startWithClient());
  wallet = new ethers.Wallet(KEYS[0]);
  nonce = Number(await rpc(chain.httpUrl, 'eth_getTransactionCount', [wallet.address, 'pending']));
});

after(() => stopWithClient(chain, provider));

step('the app hash corvane-dev records is the block hash', async () => {
  const hash = await rpc(chain.httpUrl, 'eth_sendRawTransaction', [await signedTransfer()]);
  const r = await receipt(hash);
  const status = await chain.corvaneStatus();
  const height = BigInt(status.latest_block_height);
  assert.ok(height >= BigInt(r.blockNumber));
  const block = await rpc(chain.httpUrl, 'eth_getBlockByNumber', ['0x' + height.toString(16), false]);
  assert.ok(block, `block ${height}`);
  assert.equal(status.latest_app_hash.toLowerCase(), block.hash.slice(2));
});

step('with corvane-dev down, a submission returns at once and is mined once it is back', async () => {
  await chain.kill(chain.corvane);
  const started = Date.now();
  const hash = await rpc(chain.httpUrl, 'eth_sendRawTransaction', [await signedTransfer()]);
  assert.ok(Date.now() - started < 2000, `sendRawTransaction took ${Date.now() - started} ms`);
  await new Promise((r) => setTimeout(r, 1000));
  assert.equal(await rpc(chain.httpUrl, 'eth_getTransactionReceipt', [hash]), null);
  chain.startCorvane();
  const r = await receipt(hash, 40000); // the forwarder retries every 3 s
  assert.equal(r.transactionHash, hash);
});

step('SIGTERM under steady submission closes the database; a restart keeps every mined block', async () => {
  const mined = [];
  let stop = false;
  const submitter = (async () => {
    while (!stop) {
      try {
        const hash = await rpc(chain.httpUrl, 'eth_sendRawTransaction', [await signedTransfer()]);
        const r = await receipt(hash, 10000);
        mined.push(r);
      } catch {
        nonce--; // the node went away: that nonce was not taken
        return;
      }
    }
  })();
  await Chain.until('five mined transfers', async () => mined.length >= 5, 60000);
  const code = await chain.kill(chain.quillon, 'SIGTERM');
  stop = true;
  await submitter;
  assert.equal(code, 1);
  const log = chain.logs.quillon.join('');
  assert.match(log, /captured (SIGTERM|terminated)[^\n]*, exiting/);
  assert.match(log, /Database closed/);

  chain.startQuillon();
  await chain.waitForHttp();
  for (const r of mined) {
    const again = await rpc(chain.httpUrl, 'eth_getTransactionReceipt', [r.transactionHash]);
    assert.ok(again, `receipt of ${r.transactionHash} lost`);
    assert.equal(again.blockHash, r.blockHash);
  }
  // The chain goes on from where it was. A transfer sent just before the
  // stop may still be in corvane-dev's mempool and take its nonce: wait for
  // two more blocks first.
  const at = BigInt(await rpc(chain.httpUrl, 'eth_blockNumber'));
  await Chain.until('two new blocks', async () => BigInt(await rpc(chain.httpUrl, 'eth_blockNumber')) >= at + 2n);
  nonce = Number(await rpc(chain.httpUrl, 'eth_getTransactionCount', [wallet.address, 'pending']));
  const hash = await rpc(chain.httpUrl, 'eth_sendRawTransaction', [await signedTransfer()]);
  await receipt(hash);
});

step('an unknown OBRI transport ends the node with status 1 after its services started', async () => {
  const datadir = chain.datadir + '-bad-transport';
  const genesis = chain.dir + '/genesis.json';
  assert.equal(chain.runQuillon(['--datadir', datadir, 'init', genesis]).status, 0);
  const r = chain.runQuillon(['--datadir', datadir, '--ipcdisable', '--obri_laddr', 'tcp://127.0.0.1:1', '--obri_protocol', 'Socket']);
  assert.equal(r.status, 1, r.output);
  assert.match(r.output, /Unknown server type Socket/);
  assert.match(r.output, /Loaded most recent local full block/);
});

step('a data directory without init names the init command', async () => {
  const r = chain.runQuillon(['--datadir', chain.dir + '/empty', '--ipcdisable']);
  assert.equal(r.status, 1, r.output);
  assert.match(r.output, /init/);
});
