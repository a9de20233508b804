// The merged rules through Cancun on a chain with every fork from the start
// and the beacon roots contract in its genesis: the blocks' fields (no
// difficulty, nonce, uncles or reward; mixHash and parentBeaconBlockRoot
// from the consensus engine's block hashes; empty withdrawals; no blob gas),
// "safe" and "finalized" at the head, eth_blobBaseFee; a contract compiled
// for cancun using transient storage and MCOPY; blob transactions refused at
// every door.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { ethers } from 'ethers';
import { compile } from './lib/compile.mjs';
import {
  ADDRESSES, BEACON_ROOTS, BEACON_ROOTS_ALLOC, CANCUN_FORKS, CHAIN_ID, KEYS, rpc, rpcAnswer, step as stepOf,
} from './lib/node.mjs';
import { startWithClient, stopWithClient } from './lib/client.mjs';

let chain;
let provider;
let wallet;
const step = (name, fn) => stepOf(() => chain, name, fn);
const FEE_RECIPIENT = '0x00000000000000000000000000000000000000fd';
const EMPTY_ROOT = '0x56e81f171bcc55a6ff8345e692c0f86e5b48e01b996cadc001622fb5e363b421';
const EMPTY_UNCLES = '0x1dcc4de8dec75d7aab85b567b6ccd41ad312451b948a7413f0a142fd40d49347';
const ZERO_HASH = '0x' + '00'.repeat(32);
const NO_BLOBS = 'blob transactions are not supported: this chain carries no blobs';
const { abi, bytecode } = compile('Cancun.sol', 'Cancun', 'cancun');

// One JSON-RPC request; the whole answer, error included.
const raw = (method, params) => rpcAnswer(chain.httpUrl, method, params);

const block = (tag) => rpc(chain.httpUrl, 'eth_getBlockByNumber', [tag, false]);

before(async () => {
  ({ chain, provider, wallet } = await startWithClient({
    forks: { ...CANCUN_FORKS, feeRecipient: FEE_RECIPIENT }, alloc: BEACON_ROOTS_ALLOC,
  }));
  await chain.untilBlock(3);
});

after(() => stopWithClient(chain, provider));

step('blocks carry the merged rules\' fields and pay no block reward', async () => {
  const genesis = await block('0x0');
  assert.equal(genesis.difficulty, '0x0');
  assert.equal(genesis.withdrawalsRoot, EMPTY_ROOT);
  assert.equal(genesis.parentBeaconBlockRoot, ZERO_HASH);
  const blocks = [await block('0x1'), await block('0x2'), await block('0x3')];
  for (const b of blocks) {
    assert.equal(b.difficulty, '0x0');
    assert.equal(b.nonce, '0x0000000000000000');
    assert.equal(b.sha3Uncles, EMPTY_UNCLES);
    assert.deepEqual(b.uncles, []);
    assert.deepEqual(b.withdrawals, []);
    assert.equal(b.withdrawalsRoot, EMPTY_ROOT);
    assert.equal(b.blobGasUsed, '0x0');
    assert.equal(b.excessBlobGas, '0x0');
    assert.match(b.mixHash, /^0x[0-9a-f]{64}$/);
    assert.notEqual(b.mixHash, ZERO_HASH);
    assert.equal(b.miner, FEE_RECIPIENT);
  }
  // mixHash is the hash of the engine's decided block; parentBeaconBlockRoot
  // that of its parent, so each block's root is the mixHash before it.
  assert.equal(blocks[0].parentBeaconBlockRoot, ZERO_HASH);
  assert.equal(blocks[1].parentBeaconBlockRoot, blocks[0].mixHash);
  assert.equal(blocks[2].parentBeaconBlockRoot, blocks[1].mixHash);
  assert.notEqual(blocks[1].mixHash, blocks[2].mixHash);
  // No transaction yet, and no block reward: the fee recipient has nothing.
  for (const tag of ['0x1', '0x3']) assert.equal(await rpc(chain.httpUrl, 'eth_getBalance', [FEE_RECIPIENT, tag]), '0x0');
});

step('the beacon roots contract holds each block\'s parent beacon block root by its time', async () => {
  const b = await block('0x3');
  const at = ethers.toBeHex(BigInt(b.timestamp), 32);
  assert.equal(await rpc(chain.httpUrl, 'eth_call', [{ to: BEACON_ROOTS, data: at }, '0x3']), b.parentBeaconBlockRoot);
  // A time no block had reverts.
  const missing = await raw('eth_call', [{ to: BEACON_ROOTS, data: ethers.toBeHex(BigInt(b.timestamp) + 1000n, 32) }, '0x3']);
  assert.equal(missing.error.code, 3);
});

step('"safe" and "finalized" are the head, and the blob base fee is 1', async () => {
  const latest = BigInt((await block('latest')).number);
  for (const tag of ['safe', 'finalized']) {
    const b = await block(tag);
    assert.ok(BigInt(b.number) >= latest, `${tag} ${b.number} behind the head ${latest}`);
    assert.equal((await block(b.number)).hash, b.hash);
  }
  assert.equal(await rpc(chain.httpUrl, 'eth_blobBaseFee'), '0x1');
});

step('a contract compiled for cancun: a transient lock, TSTORE/TLOAD, MCOPY, PREVRANDAO and BLOBBASEFEE', async () => {
  const factory = new ethers.ContractFactory(abi, bytecode, wallet);
  const c = await factory.deploy();
  assert.equal((await c.deploymentTransaction().wait(1, 20000)).status, 1);
  const self = await c.getAddress();

  // The lock in transient storage refuses a call back in, lets others through.
  await assert.rejects(c.guarded.staticCall(self, c.interface.encodeFunctionData('ping')),
    (e) => e.code === 'CALL_EXCEPTION' && e.reason === 'reentered');
  assert.equal((await (await c.guarded(self, c.interface.encodeFunctionData('peek'))).wait(1, 20000)).status, 1);
  assert.equal((await (await c.ping()).wait(1, 20000)).status, 1);
  assert.equal(await c.calls(), 2n);

  // Within a transaction the second mark sees the first; the next
  // transaction starts from 0 again.
  for (const [a, b] of [[5n, 9n], [1n, 2n]]) {
    const receipt = await (await c.markTwice(a, b)).wait(1, 20000);
    const seen = c.interface.parseLog(receipt.logs[0]);
    assert.deepEqual([seen.args.inside, seen.args.before], [a, 0n]);
  }
  assert.equal(await c.peek(), 0n);

  const data = ethers.hexlify(ethers.toUtf8Bytes('transient storage and mcopy'));
  assert.equal(await c.tail(data, 10n), ethers.hexlify(ethers.toUtf8Bytes('storage and mcopy')));

  const head = await block('latest');
  const [randao, blobFee] = await c.environment({ blockTag: head.number });
  assert.equal(ethers.toBeHex(randao, 32), head.mixHash);
  assert.equal(blobFee, 1n);
});

step('blob transactions are refused at every door with the reason', async () => {
  const from = ADDRESSES[KEYS[0]];
  const hashes = ['0x01' + '00'.repeat(31)];
  const signed = await wallet.signTransaction({
    type: 3, chainId: CHAIN_ID, nonce: await provider.getTransactionCount(from, 'pending'), to: from, gasLimit: 21000,
    maxFeePerGas: 10n ** 10n, maxPriorityFeePerGas: 1n, maxFeePerBlobGas: 1n, blobVersionedHashes: hashes,
  });
  const sent = await raw('eth_sendRawTransaction', [signed]);
  assert.equal(sent.error?.message, NO_BLOBS, JSON.stringify(sent));

  // The node's own accounts: a request of type 3, or with blob fields.
  const password = 'e2e password';
  const key = ethers.Wallet.createRandom();
  const account = await rpc(chain.httpUrl, 'personal_importRawKey', [key.privateKey.slice(2), password]);
  assert.equal(await rpc(chain.httpUrl, 'personal_unlockAccount', [account, password, 60]), true);
  const requests = [
    { from: account, to: from, type: '0x3' },
    { from: account, to: from, blobVersionedHashes: hashes },
    { from: account, to: from, maxFeePerBlobGas: '0x1' },
  ];
  for (const request of requests) {
    for (const [method, params] of [
      ['eth_sendTransaction', [request]], ['eth_signTransaction', [request]], ['personal_sendTransaction', [request, password]],
    ]) {
      const answer = await raw(method, params);
      assert.equal(answer.error?.message, NO_BLOBS, `${method} ${JSON.stringify(request)}: ${JSON.stringify(answer)}`);
    }
  }

  // The consensus engine's admission check.
  const res = await fetch(`${chain.corvaneUrl}/broadcast_tx_sync`, {
    method: 'POST', headers: { 'content-type': 'application/x-www-form-urlencoded' }, body: `tx=${signed}`,
  });
  const check = (await res.json()).result;
  assert.notEqual(check.code, 0);
  assert.match(check.log, new RegExp(NO_BLOBS));
  assert.equal(await provider.getTransaction(ethers.keccak256(signed)), null);
});
