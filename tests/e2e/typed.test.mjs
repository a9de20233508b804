// Typed transactions (EIP-2718) on a chain with every fork through Berlin
// from block 0: access list transactions (EIP-2930) signed by ethers and
// web3.js and sent over HTTP, WebSocket and IPC, signed by the node's key
// store from an access list alone, and shown with their type and fields; a
// dynamic fee transaction (EIP-1559), which Berlin does not take, refused
// with the rule set that brings it.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { ethers } from 'ethers';
import { Web3 } from 'web3';
import { IpcProvider } from 'web3-providers-ipc';
import { ADDRESSES, CHAIN_ID, ISTANBUL_FORKS, KEYS, rpc, step as stepOf } from './lib/node.mjs';
import { startWithClient, stopWithClient } from './lib/client.mjs';

let chain;
let provider;
const step = (name, fn) => stepOf(() => chain, name, fn);
const ZERO_KEY = '0x' + '00'.repeat(32);
// 21000, and 2400 for the address and 1900 for the key of the access list.
const ACCESS_LIST_TRANSFER_GAS = 21000n + 2400n + 1900n;

before(async () => {
  ({ chain, provider } = await startWithClient({ forks: { ...ISTANBUL_FORKS, berlinBlock: 0 } }));
});

after(() => stopWithClient(chain, provider));

step('ethers over HTTP: an access list transaction is mined and shown with its type and fields', async () => {
  const wallet = new ethers.Wallet(KEYS[0], provider);
  const to = ethers.Wallet.createRandom().address;
  const accessList = [{ address: to, storageKeys: [ZERO_KEY] }];
  const tx = await wallet.sendTransaction({ type: 1, to, value: 1000n, accessList });
  const receipt = await tx.wait(1, 20000);
  assert.equal(receipt.status, 1);
  assert.equal(receipt.type, 1);
  assert.equal(receipt.gasUsed, ACCESS_LIST_TRANSFER_GAS);
  assert.equal(await provider.getBalance(to), 1000n);

  const shown = await provider.getTransaction(tx.hash);
  assert.equal(shown.type, 1);
  assert.equal(shown.chainId, BigInt(CHAIN_ID));
  assert.deepEqual(shown.accessList.map((e) => ({ address: e.address, storageKeys: [...e.storageKeys] })), accessList);
  assert.equal(shown.from, wallet.address);

  // The raw forms: the type byte first, and the receipt's type.
  const raw = await rpc(chain.httpUrl, 'eth_getRawTransactionByHash', [tx.hash]);
  assert.ok(raw.startsWith('0x01'), raw);
  assert.equal(ethers.keccak256(raw), tx.hash);
  const rawReceipt = await rpc(chain.httpUrl, 'eth_getTransactionReceipt', [tx.hash]);
  assert.equal(rawReceipt.type, '0x1');
  const rawTx = await rpc(chain.httpUrl, 'eth_getTransactionByHash', [tx.hash]);
  assert.equal(rawTx.yParity, rawTx.v);
});

step('web3.js over WebSocket: a signed access list transaction sent raw', async () => {
  const web3 = new Web3(chain.wsUrl);
  try {
    const account = web3.eth.accounts.privateKeyToAccount(KEYS[1]);
    const to = ethers.Wallet.createRandom().address;
    const signed = await account.signTransaction({
      type: '0x1',
      to,
      value: 7n,
      gas: 30000n,
      gasPrice: await web3.eth.getGasPrice(),
      accessList: [{ address: to, storageKeys: [ZERO_KEY] }],
      chainId: BigInt(CHAIN_ID),
      nonce: await web3.eth.getTransactionCount(account.address, 'pending'),
    });
    const receipt = await web3.eth.sendSignedTransaction(signed.rawTransaction);
    assert.equal(receipt.status, 1n);
    assert.equal(receipt.type, 1n);
    assert.equal(receipt.gasUsed, ACCESS_LIST_TRANSFER_GAS);
    assert.equal(await web3.eth.getBalance(to), 7n);
  } finally {
    await web3.provider.disconnect();
  }
});

step('web3.js over IPC: the key store signs an access list transaction from an access list alone', async () => {
  const web3 = new Web3(new IpcProvider(chain.ipcPath));
  try {
    const key = ethers.Wallet.createRandom();
    const from = await web3.eth.personal.importRawKey(key.privateKey.slice(2), 'e2e password');
    const funder = new ethers.Wallet(KEYS[1], provider);
    await (await funder.sendTransaction({ to: from, value: 10n ** 18n })).wait(1, 20000);
    assert.equal(await web3.eth.personal.unlockAccount(from, 'e2e password', 60), true);

    const to = ethers.Wallet.createRandom().address;
    const accessList = [{ address: to, storageKeys: [ZERO_KEY] }];
    // The request as a wallet sends it: no type, no gas, no price.
    const hash = await web3.requestManager.send({
      method: 'eth_sendTransaction',
      params: [{ from, to, value: '0x5', accessList }],
    });
    const receipt = await provider.waitForTransaction(hash, 1, 20000);
    assert.equal(receipt.status, 1);
    assert.equal(receipt.type, 1);
    const shown = await web3.eth.getTransaction(hash);
    assert.equal(shown.type, 1n);
    assert.equal(shown.gas, ACCESS_LIST_TRANSFER_GAS);  // estimated with the access list
    assert.equal(await web3.eth.getBalance(to), 5n);

    // eth_signTransaction answers the raw form of the same type.
    const signed = await web3.requestManager.send({
      method: 'eth_signTransaction',
      params: [{ from, to, value: '0x5', accessList, nonce: '0x20' }],
    });
    assert.ok(signed.raw.startsWith('0x01'), signed.raw);
    assert.equal(ethers.Transaction.from(signed.raw).from.toLowerCase(), from.toLowerCase());

    // A fee cap asks for a dynamic fee transaction, which Berlin does not take.
    await assert.rejects(
      web3.requestManager.send({ method: 'eth_sendTransaction', params: [{ from, to, maxFeePerGas: '0x3b9aca00' }] }),
      (e) => JSON.stringify(e).includes('transaction type 2 not supported before London'),
    );
  } finally {
    web3.provider.disconnect();
  }
});

step('a signed dynamic fee transaction before London is refused, naming London', async () => {
  const wallet = new ethers.Wallet(KEYS[0], provider);
  const raw = await wallet.signTransaction({
    type: 2, to: ADDRESSES[KEYS[1]], value: 1n, gasLimit: 21000n, maxFeePerGas: 10n ** 9n, maxPriorityFeePerGas: 1n,
    nonce: await provider.getTransactionCount(wallet.address, 'pending'), chainId: CHAIN_ID,
  });
  const res = await fetch(chain.httpUrl, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'eth_sendRawTransaction', params: [raw] }),
  });
  const answer = await res.json();
  assert.equal(answer.error?.message, 'transaction type 2 not supported before London');
});
