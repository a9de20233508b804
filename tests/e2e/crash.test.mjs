// quillon killed with SIGKILL under steady load, twenty times, on make
// dev's rules: after each restart the chain goes on, corvane-dev's app hash
// is the hash of the block at its height (a block delivered again is built
// again alike, its consensus data included), and every transaction whose
// receipt a client was given before the kill is still in the block it was
// in.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { ethers } from 'ethers';
import { CHAIN_ID, Chain, DEV_FORKS, KEYS, rpc, step as stepOf } from './lib/node.mjs';

const KILLS = 20;

let chain;
let wallet;
let nonce = 0;

const step = (name, fn) => stepOf(() => chain, name, fn);

before(async () => {
  chain = await Chain.start({ blockInterval: '100ms', forks: DEV_FORKS });
  wallet = new ethers.Wallet(KEYS[0]);
});

after(async () => {
  await chain?.stop();
});

const blockNumber = async () => BigInt(await rpc(chain.httpUrl, 'eth_blockNumber'));

// Sends transfers, a few at a time, and collects their receipts into
// `receipts` (hash -> receipt) until stop() is called or the node goes away.
function load(receipts) {
  let stopped = false;
  const waiting = new Set();
  const submitter = (async () => {
    while (!stopped) {
      const batch = [];
      for (let i = 0; i < 8; i++) {
        batch.push(wallet.signTransaction({
          type: 0, chainId: CHAIN_ID, to: ethers.Wallet.createRandom().address, value: 1n,
          gasLimit: 21000n, gasPrice: 18_000_000_000n, nonce: nonce++,
        }));
      }
      try {
        for (const raw of await Promise.all(batch)) waiting.add(await rpc(chain.httpUrl, 'eth_sendRawTransaction', [raw]));
      } catch {
        return; // the node is gone; nonces are read again after the restart
      }
      await new Promise((r) => setTimeout(r, 20));
    }
  })();
  const poller = (async () => {
    while (!stopped) {
      try {
        for (const hash of [...waiting]) {
          const r = await rpc(chain.httpUrl, 'eth_getTransactionReceipt', [hash]);
          if (r) {
            receipts.set(hash, r);
            waiting.delete(hash);
          }
        }
      } catch {
        return;
      }
      await new Promise((r) => setTimeout(r, 20));
    }
  })();
  return async () => {
    stopped = true;
    await Promise.all([submitter, poller]);
  };
}

step(`SIGKILL under load, ${KILLS} times: the chain goes on and every returned receipt stays`, async () => {
  const receipts = new Map();
  for (let round = 1; round <= KILLS; round++) {
    nonce = Number(await rpc(chain.httpUrl, 'eth_getTransactionCount', [wallet.address, 'pending']));
    const had = receipts.size;
    const stop = load(receipts);
    // Some receipts of this round first, then a kill at a point that varies
    // from round to round against the block rhythm.
    await Chain.until(`receipts in round ${round}`, async () => receipts.size >= had + 5, 30000);
    await new Promise((r) => setTimeout(r, 37 * round % 200));
    const before = await blockNumber().catch(() => 0n);
    const kept = new Map(receipts);
    await chain.kill(chain.quillon, 'SIGKILL');
    await stop();

    chain.startQuillon();
    await chain.waitForHttp();
    await Chain.until(`the chain past block ${before} after kill ${round}`, async () => (await blockNumber()) > before + 1n);

    for (const [hash, r] of kept) {
      const again = await rpc(chain.httpUrl, 'eth_getTransactionReceipt', [hash]);
      assert.ok(again, `kill ${round}: the receipt of ${hash} (block ${BigInt(r.blockNumber)}) is gone`);
      assert.equal(again.blockHash, r.blockHash, `kill ${round}: ${hash} moved`);
    }
    const status = await chain.corvaneStatus();
    const block = await rpc(chain.httpUrl, 'eth_getBlockByNumber', ['0x' + BigInt(status.latest_block_height).toString(16), false]);
    assert.ok(block, `kill ${round}: block ${status.latest_block_height} that corvane-dev committed is missing`);
    assert.equal(status.latest_app_hash.toLowerCase(), block.hash.slice(2), `kill ${round}: app hash of block ${block.number}`);

    // Transfers sent just before the kill may still be in corvane-dev's
    // mempool and take their nonces: let two more blocks pass first.
    const at = await blockNumber();
    await Chain.until('two new blocks', async () => (await blockNumber()) >= at + 2n);
  }
  assert.ok(receipts.size >= KILLS * 5);
});
