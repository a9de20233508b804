// The node as development tools and wallets call it: network id and block
// tags, nonces of back-to-back sends, sends without gas from an unlocked
// key-store account, message and typed-data signatures, estimates with a
// block argument and for calls that cannot succeed, state overrides.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { ethers } from 'ethers';
import { Web3 } from 'web3';
import { compile } from './lib/compile.mjs';
import { ADDRESSES, CHAIN_ID, Chain, KEYS, rpc, step as stepOf } from './lib/node.mjs';
import { startWithClient, stopWithClient } from './lib/client.mjs';

let chain;
let provider;
const step = (name, fn) => stepOf(() => chain, name, fn);

// The error text of a request that must fail.
async function rpcError(method, params) {
  const res = await fetch(chain.httpUrl, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method, params }),
  });
  const answer = await res.json();
  assert.ok(answer.error, `${method} answered ${JSON.stringify(answer.result)}`);
  return answer.error.message;
}

before(async () => {
  ({ chain, provider } = await startWithClient());
});

after(() => stopWithClient(chain, provider));

step('net_version is the chain id; "safe" and "finalized" are the head; unknown methods named as asked', async () => {
  assert.equal(await rpc(chain.httpUrl, 'net_version'), String(CHAIN_ID));
  const head = await rpc(chain.httpUrl, 'eth_getBlockByNumber', ['latest', false]);
  for (const tag of ['safe', 'finalized']) {
    const block = await rpc(chain.httpUrl, 'eth_getBlockByNumber', [tag, false]);
    assert.ok(BigInt(block.number) >= BigInt(head.number), tag);
  }
  assert.equal(await rpcError('eth_signTypedData_v3', []), 'The method eth_signTypedData_v3 does not exist/is not available');
});

step('--networkid sets another network id', async () => {
  const other = await Chain.start({ extraArgs: ['--networkid', '4242'] });
  try {
    assert.equal(await rpc(other.httpUrl, 'net_version'), '4242');
    assert.equal(await rpc(other.httpUrl, 'eth_chainId'), '0x' + CHAIN_ID.toString(16));
  } finally {
    await other.stop();
  }
});

step('back-to-back sends from one account take consecutive pending nonces', async () => {
  const wallet = new ethers.Wallet(KEYS[0], provider);
  const to = ethers.Wallet.createRandom().address;
  const first = await wallet.sendTransaction({ to, value: 1n });
  const second = await wallet.sendTransaction({ to, value: 2n });
  assert.equal(second.nonce, first.nonce + 1);
  assert.equal(await provider.getTransactionCount(wallet.address, 'pending'), second.nonce + 1);
  await Promise.all([first.wait(1, 20000), second.wait(1, 20000)]);
  assert.equal(await provider.getBalance(to), 3n);
});

step('an unlocked key-store account deploys without a gas limit and signs without a password', async () => {
  const address = await rpc(chain.httpUrl, 'personal_importRawKey', [KEYS[1].slice(2), 'pw']);
  assert.equal(address, ADDRESSES[KEYS[1]]);
  assert.equal(await rpc(chain.httpUrl, 'personal_unlockAccount', [address, 'pw', 0]), true);

  // eth_sendTransaction estimates the gas of a deployment (a fixed 90,000
  // left the contract without code).
  const { bytecode } = compile('Token.sol', 'Token');
  const data = bytecode + ethers.AbiCoder.defaultAbiCoder().encode(['uint256'], [5n]).slice(2);
  const hash = await rpc(chain.httpUrl, 'eth_sendTransaction', [{ from: address, data }]);
  const receipt = await provider.waitForTransaction(hash, 1, 20000);
  assert.ok(receipt.gasUsed > 90000n, `gas used ${receipt.gasUsed}`);
  assert.ok((await provider.getCode(receipt.contractAddress)).length > 2, 'the contract has code');

  const wallet = new ethers.Wallet(KEYS[1]);
  const message = ethers.hexlify(ethers.toUtf8Bytes('hello'));
  assert.equal(await rpc(chain.httpUrl, 'personal_sign', [message, address]), await wallet.signMessage('hello'));

  const domain = { name: 'Quillon', version: '1', chainId: CHAIN_ID, verifyingContract: receipt.contractAddress };
  const types = {
    Person: [{ name: 'name', type: 'string' }, { name: 'wallets', type: 'address[]' }],
    Order: [
      { name: 'buyer', type: 'Person' }, { name: 'amounts', type: 'uint256[2]' }, { name: 'delta', type: 'int64' },
      { name: 'tag', type: 'bytes4' }, { name: 'memo', type: 'bytes' }, { name: 'ok', type: 'bool' },
    ],
  };
  const value = {
    buyer: { name: 'Ann', wallets: [address, ADDRESSES[KEYS[0]]] },
    amounts: [1n, 10n ** 30n], delta: -5n, tag: '0x01020304', memo: '0xabcdef', ok: true,
  };
  const payload = ethers.TypedDataEncoder.getPayload(domain, types, value);
  const want = await wallet.signTypedData(domain, types, value);
  // Wallets send the typed data as JSON text; libraries as an object.
  assert.equal(await rpc(chain.httpUrl, 'eth_signTypedData_v4', [address, JSON.stringify(payload)]), want);
  assert.equal(await rpc(chain.httpUrl, 'eth_signTypedData_v4', [address, payload]), want);
});

step('estimates take a block argument and answer the error of a call that cannot succeed', async () => {
  const wallet = new ethers.Wallet(KEYS[0], provider);
  const { abi, bytecode } = compile('Token.sol', 'Token');
  const token = await new ethers.ContractFactory(abi, bytecode, wallet).deploy(100n);
  await token.waitForDeployment();
  const to = await token.getAddress();

  // web3.js sends the block it estimates on.
  const web3 = new Web3(chain.httpUrl);
  const ok = new web3.eth.Contract(abi, to).methods.transfer(ADDRESSES[KEYS[1]], 1n).encodeABI();
  const estimate = await web3.eth.estimateGas({ from: wallet.address, to, data: ok }, 'latest');
  assert.ok(estimate > 21000n && estimate < 100000n, `estimate ${estimate}`);
  for (const block of ['pending', 'latest', { blockNumber: await rpc(chain.httpUrl, 'eth_blockNumber') }]) {
    assert.equal(BigInt(await rpc(chain.httpUrl, 'eth_estimateGas', [{ from: wallet.address, to, data: ok }, block])), estimate);
  }

  // More than the balance: the call fails, and the estimate says so with
  // eth_call's error instead of answering the cap.
  const failing = { from: wallet.address, to, data: token.interface.encodeFunctionData('transfer', [ADDRESSES[KEYS[1]], 1000n]) };
  const callError = await rpcError('eth_call', [failing, 'latest']);
  assert.equal(await rpcError('eth_estimateGas', [failing]), callError);
  await assert.rejects(token.transfer(ADDRESSES[KEYS[1]], 1000n));
});

step('eth_call with state overrides', async () => {
  const target = ethers.Wallet.createRandom().address;
  // BALANCE of ADDRESS, returned as a word: reads the overridden balance.
  const code = '0x303160005260206000f3';
  const answer = await rpc(chain.httpUrl, 'eth_call', [{ to: target }, 'latest', { [target]: { code, balance: '0x2a' } }]);
  assert.equal(BigInt(answer), 42n);
  assert.equal(await rpc(chain.httpUrl, 'eth_getCode', [target, 'latest']), '0x');
});
