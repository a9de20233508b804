// The rules on make dev's genesis (every fork through Cancun from the start):
// a contract compiled for cancun deploys and runs; a failing require
// answers eth_call and eth_estimateGas with its reason and data, as ethers
// and web3.js show it; a sent failing transaction has status 0 and pays only
// for the gas it used; CREATE2, CHAINID and SELFBALANCE work.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { ethers } from 'ethers';
import { Web3 } from 'web3';
import { compile } from './lib/compile.mjs';
import { CHAIN_ID, DEV_FORKS, rpcAnswer, step as stepOf } from './lib/node.mjs';
import { startWithClient, stopWithClient } from './lib/client.mjs';

let chain;
let provider;
let wallet;
let limits; // ethers.Contract
let failedHash;
const { abi, bytecode } = compile('Limits.sol', 'Limits', 'cancun');
const child = compile('Limits.sol', 'Child', 'cancun');
const step = (name, fn) => stepOf(() => chain, name, fn);

// One JSON-RPC request; the whole answer, error included.
const raw = (method, params) => rpcAnswer(chain.httpUrl, method, params);

before(async () => {
  ({ chain, provider, wallet } = await startWithClient({ forks: DEV_FORKS }));
});

after(() => stopWithClient(chain, provider));

step('a contract compiled for cancun deploys with its code', async () => {
  const factory = new ethers.ContractFactory(abi, bytecode, wallet);
  limits = await factory.deploy();
  const receipt = await limits.deploymentTransaction().wait(1, 20000);
  assert.equal(receipt.status, 1);
  const code = await provider.getCode(await limits.getAddress());
  assert.ok(code.length > 2, 'no code deployed');
});

step('a failing require answers eth_call and eth_estimateGas with its reason and data', async () => {
  const to = await limits.getAddress();
  const data = limits.interface.encodeFunctionData('set', [200]);
  const reason = limits.interface.encodeErrorResult('Error(string)', ['too big']);
  for (const [method, params] of [['eth_call', [{ to, data }, 'latest']], ['eth_estimateGas', [{ to, data }]]]) {
    const answer = await raw(method, params);
    assert.deepEqual(answer.error, { code: 3, message: 'execution reverted: too big', data: reason }, method);
  }
  // ethers decodes the reason.
  await assert.rejects(limits.check(200), (e) => e.code === 'CALL_EXCEPTION' && e.reason === 'too big');
  await assert.rejects(limits.set.estimateGas(200), (e) => e.code === 'CALL_EXCEPTION' && e.reason === 'too big');
  assert.equal(await limits.check(21), 42n);
});

step('a sent failing transaction has status 0 and used only the gas it consumed', async () => {
  const gasLimit = 300000n;
  const tx = await limits.set(200, { gasLimit });
  failedHash = tx.hash;
  const failed = await tx.wait(1, 20000).then(
    () => assert.fail('the reverted transaction was reported as a success'),
    (e) => e.receipt,
  );
  assert.equal(failed.status, 0);
  assert.ok(failed.gasUsed > 21000n && failed.gasUsed < 40000n, `gas used ${failed.gasUsed} of ${gasLimit}`);
  const ok = await (await limits.set(7)).wait(1, 20000);
  assert.equal(ok.status, 1);
  assert.equal(ok.logs.length, 1);
  assert.equal(await limits.stored(), 7n);
});

step('CREATE2, CHAINID and SELFBALANCE', async () => {
  const salt = ethers.id('salt');
  const predicted = ethers.getCreate2Address(await limits.getAddress(), salt, ethers.keccak256(child.bytecode));
  assert.equal(await limits.deploy.staticCall(salt), predicted);
  await (await limits.deploy(salt)).wait(1, 20000);
  const deployed = new ethers.Contract(predicted, child.abi, provider);
  assert.equal(await deployed.hello(), 42n);
  // The same salt again collides: the creation fails, the call reverts.
  await assert.rejects(limits.deploy.staticCall(salt), (e) => e.code === 'CALL_EXCEPTION');
  const [id, balance] = await limits.chain();
  assert.equal(id, BigInt(CHAIN_ID));
  assert.equal(balance, 0n);
});

step('web3.js: the reason of a failing call and the receipts\' status', async () => {
  const web3 = new Web3(chain.httpUrl);
  const c = new web3.eth.Contract(abi, await limits.getAddress());
  await assert.rejects(c.methods.check(200).call(), (e) => {
    const inner = e.innerError ?? e.cause ?? e;
    return String(inner.message).includes('too big') && inner.code === 3;
  });
  assert.equal(await c.methods.check(3).call(), 6n);
  const failed = await web3.eth.getTransactionReceipt(failedHash);
  assert.equal(failed.status, 0n);
  const block = await web3.eth.getBlock('latest');
  assert.ok(block.number > 0n);
});
