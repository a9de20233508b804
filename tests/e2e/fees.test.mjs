// The fee market (EIP-1559) as wallets meet it, on a chain with every fork
// through London from block 0 and a fee recipient of its own: ethers and
// web3.js with their default settings send dynamic fee transactions over
// HTTP, WebSocket and IPC; an access list transaction still goes through;
// eth_feeHistory and the fee data ethers reads; a replacement that raises
// the fee cap and the tip by 10% replaces.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { ethers } from 'ethers';
import { Web3 } from 'web3';
import { IpcProvider } from 'web3-providers-ipc';
import { CHAIN_ID, KEYS, LONDON_FORKS, rpc, step as stepOf } from './lib/node.mjs';
import { startWithClient, stopWithClient } from './lib/client.mjs';

let chain;
let provider;
const step = (name, fn) => stepOf(() => chain, name, fn);
const FEE_RECIPIENT = '0x00000000000000000000000000000000000000fe';
const FORKS = { ...LONDON_FORKS, feeRecipient: FEE_RECIPIENT };

before(async () => {
  ({ chain, provider } = await startWithClient({ forks: FORKS }));
});

after(() => stopWithClient(chain, provider));

// What a mined dynamic fee transaction shows: type 2, the price it paid
// (its block's base fee and tip, within its fee cap) in the receipt and the
// transaction, and the block's base fee.
async function checkPaid(hash) {
  const receipt = await rpc(chain.httpUrl, 'eth_getTransactionReceipt', [hash]);
  assert.equal(receipt.type, '0x2');
  assert.equal(receipt.status, '0x1');
  const tx = await rpc(chain.httpUrl, 'eth_getTransactionByHash', [hash]);
  const block = await rpc(chain.httpUrl, 'eth_getBlockByHash', [receipt.blockHash, false]);
  const baseFee = BigInt(block.baseFeePerGas);
  const paid = BigInt(receipt.effectiveGasPrice);
  const tip = BigInt(tx.maxPriorityFeePerGas) < BigInt(tx.maxFeePerGas) - baseFee
    ? BigInt(tx.maxPriorityFeePerGas) : BigInt(tx.maxFeePerGas) - baseFee;
  assert.equal(paid, baseFee + tip);
  assert.equal(BigInt(tx.gasPrice), paid);
  assert.equal(block.miner.toLowerCase(), FEE_RECIPIENT.toLowerCase());
  return receipt;
}

step('ethers over HTTP with its defaults sends a dynamic fee transaction', async () => {
  const wallet = new ethers.Wallet(KEYS[0], provider);
  const to = ethers.Wallet.createRandom().address;
  const before = await provider.getBalance(FEE_RECIPIENT);
  const tx = await wallet.sendTransaction({ to, value: 1000n });
  assert.equal(tx.type, 2);
  const receipt = await tx.wait(1, 20000);
  assert.equal(receipt.status, 1);
  assert.equal(await provider.getBalance(to), 1000n);
  await checkPaid(tx.hash);
  // The fee recipient earns at least the tip of the transaction (the base
  // fee is burnt) and the block rewards.
  assert.ok((await provider.getBalance(FEE_RECIPIENT)) > before);
});

step('ethers over IPC, and an access list transaction on London rules', async () => {
  const ipc = new ethers.IpcSocketProvider(chain.ipcPath, CHAIN_ID, { staticNetwork: true, pollingInterval: 100 });
  try {
    const wallet = new ethers.Wallet(KEYS[1], ipc);
    const to = ethers.Wallet.createRandom().address;
    const dynamic = await wallet.sendTransaction({ to, value: 3n });
    assert.equal((await dynamic.wait(1, 20000)).status, 1);
    await checkPaid(dynamic.hash);

    const typed = await wallet.sendTransaction({ type: 1, to, value: 4n, accessList: [{ address: to, storageKeys: [] }] });
    const receipt = await typed.wait(1, 20000);
    assert.equal(receipt.status, 1);
    assert.equal(receipt.type, 1);
    assert.equal(await ipc.getBalance(to), 7n);
  } finally {
    ipc.destroy();
  }
});

step('web3.js over WebSocket with its defaults sends a dynamic fee transaction', async () => {
  const web3 = new Web3(chain.wsUrl);
  try {
    const account = web3.eth.accounts.wallet.add(KEYS[1]).get(0);
    const to = ethers.Wallet.createRandom().address;
    const receipt = await web3.eth.sendTransaction({ from: account.address, to, value: 9n });
    assert.equal(receipt.status, 1n);
    assert.equal(receipt.type, 2n);
    assert.equal(await web3.eth.getBalance(to), 9n);
    await checkPaid(receipt.transactionHash);
  } finally {
    await web3.provider.disconnect();
  }
});

step('web3.js over IPC with its defaults', async () => {
  const web3 = new Web3(new IpcProvider(chain.ipcPath));
  try {
    const account = web3.eth.accounts.wallet.add(KEYS[0]).get(0);
    const to = ethers.Wallet.createRandom().address;
    const receipt = await web3.eth.sendTransaction({ from: account.address, to, value: 11n });
    assert.equal(receipt.type, 2n);
    assert.equal(await web3.eth.getBalance(to), 11n);
  } finally {
    web3.provider.disconnect();
  }
});

step('eth_feeHistory and the fee data ethers reads', async () => {
  const history = await provider.send('eth_feeHistory', ['0x4', 'latest', [25, 75]]);
  const head = BigInt(await rpc(chain.httpUrl, 'eth_blockNumber'));
  assert.ok(BigInt(history.oldestBlock) <= head - 3n);
  assert.equal(history.baseFeePerGas.length, 5);
  assert.equal(history.gasUsedRatio.length, 4);
  assert.equal(history.reward.length, 4);
  for (const r of history.reward) assert.equal(r.length, 2);
  for (const ratio of history.gasUsedRatio) assert.ok(ratio >= 0 && ratio <= 1);
  // The last entry is the base fee of the block after the newest.
  const newest = await provider.getBlock(BigInt(history.oldestBlock) + 3n);
  assert.equal(BigInt(history.baseFeePerGas[3]), newest.baseFeePerGas);

  const fees = await provider.getFeeData();
  assert.ok(fees.maxFeePerGas > 0n && fees.maxPriorityFeePerGas > 0n);
  assert.ok(fees.maxFeePerGas >= fees.maxPriorityFeePerGas);
  const latest = await provider.getBlock('latest');
  assert.ok(fees.gasPrice >= latest.baseFeePerGas, 'eth_gasPrice is the base fee and a tip');
});

step('a replacement raising the fee cap and the tip by 10% replaces; by less it is refused', async () => {
  const wallet = new ethers.Wallet(KEYS[1], provider);
  const to = ethers.Wallet.createRandom().address;
  const nonce = await provider.getTransactionCount(wallet.address, 'pending');
  const gwei = 10n ** 9n;
  const send = (n, maxFeePerGas, maxPriorityFeePerGas, value) =>
    wallet.sendTransaction({ to, value, nonce: n, gasLimit: 21000n, maxFeePerGas, maxPriorityFeePerGas });
  // The later nonce first: it waits in the pool's queue while the gap lasts.
  await send(nonce + 1, 10n * gwei, 2n * gwei, 1n);
  await assert.rejects(send(nonce + 1, 10n * gwei + gwei / 2n, 2n * gwei + gwei / 10n, 2n),
    (e) => JSON.stringify(e).includes('replacement transaction underpriced'));
  const replacement = await send(nonce + 1, 11n * gwei, (22n * gwei) / 10n, 5n);
  await (await send(nonce, 10n * gwei, 2n * gwei, 10n)).wait(1, 20000);
  const receipt = await replacement.wait(1, 20000);
  assert.equal(receipt.status, 1);
  assert.equal(await provider.getBalance(to), 15n);
});
