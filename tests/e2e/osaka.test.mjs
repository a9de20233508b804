// The rules through Osaka on a chain with every fork from the start and the
// beacon roots and block hash history contracts in its genesis: a contract
// compiled by solc with its default settings (no target named: osaka) deploys
// and runs CLZ, P256VERIFY and the history contract; eth_config names Osaka;
// the transaction gas cap (EIP-7825) and the calldata floor (EIP-7623) are
// refused with their figures, and the floor is what a data-heavy transfer
// pays.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { ethers } from 'ethers';
import { compile } from './lib/compile.mjs';
import {
  BEACON_ROOTS_ALLOC, CHAIN_ID, HISTORY_STORAGE, HISTORY_STORAGE_ALLOC, OSAKA_FORKS, rpc, rpcAnswer, step as stepOf,
} from './lib/node.mjs';
import { startWithClient, stopWithClient } from './lib/client.mjs';

let chain;
let provider;
let wallet;
let osaka; // ethers.Contract
const step = (name, fn) => stepOf(() => chain, name, fn);
const compiled = compile('Osaka.sol', 'Osaka', null);
// A valid P-256 signature check (hash, r, s, x, y) of EIP-7951's vectors.
const P256_VALID = '0xbb5a52f42f9c9261ed4361f59422a1e30036e7c32b270c8807a419feca6050232ba3a8be6b94d5ec80a6d9d1190a436effe50d8'
  + '5a1eee859b8cc6af9bd5c2e184cd60b855d442f5b3c7b11eb6c4e0ae7525fe710fab9aa7c77a67f79e6fadd762927b10512bae3eddcfe4678'
  + '28128bad2903269919f7086069c8c4df6c732838c7787964eaac00e5921fb1498a60f4606766b3d9685001558d1a974e7341513e';

const raw = (method, params) => rpcAnswer(chain.httpUrl, method, params);

before(async () => {
  ({ chain, provider, wallet } = await startWithClient({
    forks: OSAKA_FORKS, alloc: { ...BEACON_ROOTS_ALLOC, ...HISTORY_STORAGE_ALLOC },
  }));
  await chain.untilBlock(3);
});

after(() => stopWithClient(chain, provider));

step('a contract compiled with solc\'s default settings (osaka) deploys and runs CLZ', async () => {
  assert.equal(compiled.metadata.settings.evmVersion, 'osaka');
  const factory = new ethers.ContractFactory(compiled.abi, compiled.bytecode, wallet);
  osaka = await factory.deploy();
  const receipt = await osaka.deploymentTransaction().wait(1, 20000);
  assert.equal(receipt.status, 1);
  assert.equal(await osaka.leadingZeros(0), 256n);
  assert.equal(await osaka.leadingZeros(1), 255n);
  assert.equal(await osaka.leadingZeros(1n << 255n), 0n);
  const sent = await (await osaka.count(0xffn)).wait(1, 20000);
  assert.equal(sent.status, 1);
  assert.equal(osaka.interface.parseLog(sent.logs[0]).args.zeros, 248n);
});

step('P256VERIFY answers a valid signature, and nothing for a changed one', async () => {
  assert.equal(await osaka.p256(P256_VALID), true);
  assert.equal(await osaka.p256(P256_VALID.slice(0, -2) + '00'), false);
  const direct = await rpc(chain.httpUrl, 'eth_call', [{ to: '0x0000000000000000000000000000000000000100', data: P256_VALID }, 'latest']);
  assert.equal(direct, '0x' + '00'.repeat(31) + '01');
});

step('the history contract holds the hashes of earlier blocks', async () => {
  for (const n of [0, 1, 2]) {
    const b = await rpc(chain.httpUrl, 'eth_getBlockByNumber', ['0x' + n.toString(16), false]);
    assert.equal(await osaka.blockHashOf(n), b.hash, `block ${n}`);
  }
  // Not the block itself nor a later one.
  const head = BigInt(await rpc(chain.httpUrl, 'eth_blockNumber'));
  await assert.rejects(osaka.blockHashOf(head + 5n), (e) => e.code === 'CALL_EXCEPTION');
  assert.notEqual(await rpc(chain.httpUrl, 'eth_getCode', [HISTORY_STORAGE, 'latest']), '0x');
});

step('eth_config names Osaka, its precompiles and system contracts', async () => {
  const config = await rpc(chain.httpUrl, 'eth_config');
  assert.equal(config.current.activationTime, 0);
  assert.equal(config.current.chainId, '0x' + CHAIN_ID.toString(16));
  assert.equal(config.current.precompiles.P256VERIFY, '0x0000000000000000000000000000000000000100');
  assert.equal(config.current.precompiles.BLS12_G1ADD, '0x000000000000000000000000000000000000000b');
  assert.equal(config.current.systemContracts.HISTORY_STORAGE_ADDRESS, HISTORY_STORAGE);
  assert.deepEqual(config.current.blobSchedule, { baseFeeUpdateFraction: 5007716, max: 9, target: 6 });
  assert.match(config.current.forkId, /^0x[0-9a-f]{8}$/);
  assert.equal(config.next, null);
  assert.equal(config.last, null);
});

step('a gas limit above 2^24 is refused with the cap, whoever signs', async () => {
  const to = '0x00000000000000000000000000000000000000dd';
  const want = /transaction gas limit above the cap: gas 16777217, cap 16777216/;
  await assert.rejects(wallet.sendTransaction({ to, value: 1n, gasLimit: (1n << 24n) + 1n }), (e) => want.test(e.message));
  const signed = await wallet.signTransaction(await wallet.populateTransaction({ to, value: 1n, gasLimit: (1n << 24n) + 1n }));
  const answer = await raw('eth_sendRawTransaction', [signed]);
  assert.match(answer.error?.message ?? '', want);
  // At the cap it goes through.
  const ok = await (await wallet.sendTransaction({ to, value: 1n, gasLimit: 1n << 24n })).wait(1, 20000);
  assert.equal(ok.status, 1);
});

step('data pays at least the calldata floor: estimated, charged, and a limit below it refused', async () => {
  const to = '0x00000000000000000000000000000000000000de';
  const data = '0x' + 'ff'.repeat(1000); // intrinsic 21000 + 16000; floor 21000 + 40000
  assert.equal(await provider.estimateGas({ from: wallet.address, to, data }), 61000n);
  await assert.rejects(wallet.sendTransaction({ to, data, gasLimit: 60999n }),
    (e) => /insufficient gas for the calldata floor: gas 60999, floor 61000/.test(e.message));
  const receipt = await (await wallet.sendTransaction({ to, data, gasLimit: 70000n })).wait(1, 20000);
  assert.equal(receipt.status, 1);
  assert.equal(receipt.gasUsed, 61000n);
});
