// Real Ethereum client libraries against a running chain (quillon with
// corvane-dev): ethers v6 over HTTP and WebSocket, web3.js v4 over HTTP and
// IPC, a contract compiled with solc-js.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { ethers } from 'ethers';
import { Web3 } from 'web3';
import { IpcProvider } from 'web3-providers-ipc';
import { compile } from './lib/compile.mjs';
import { ADDRESSES, CHAIN_ID, KEYS, rpc, step as stepOf } from './lib/node.mjs';
import { startWithClient, stopWithClient } from './lib/client.mjs';

let chain;
let provider;
let token; // { address, abi }
const FUNDED = 10n ** 24n;

// These rules predate receipt status codes: a receipt carries the post-state
// root instead, so clients report no status. A mined receipt is success
// unless its status says otherwise.
function assertMined(receipt) {
  assert.ok(receipt, 'no receipt');
  assert.ok(receipt.status === undefined || receipt.status === null || receipt.status === 1 || receipt.status === 1n,
    `status ${receipt.status}`);
  assert.ok(receipt.blockNumber > 0);
}

const step = (name, fn) => stepOf(() => chain, name, fn);

before(async () => {
  ({ chain, provider } = await startWithClient());
});

after(() => stopWithClient(chain, provider));

step('chain id, block number and genesis balances', async () => {
  assert.equal(await rpc(chain.httpUrl, 'eth_chainId'), '0x' + CHAIN_ID.toString(16));
  assert.equal(await rpc(chain.httpUrl, 'net_version'), String(CHAIN_ID)); // the network id defaults to the chain id
  assert.ok((await provider.getBlockNumber()) > 0);
  for (const a of Object.values(ADDRESSES)) assert.ok((await provider.getBalance(a)) <= FUNDED);
});

step('ethers: a signed transfer and its receipt', async () => {
  const wallet = new ethers.Wallet(KEYS[0], provider);
  const to = ethers.Wallet.createRandom().address;
  const tx = await wallet.sendTransaction({ to, value: 12345n, gasPrice: await rpc(chain.httpUrl, 'eth_gasPrice') });
  const receipt = await tx.wait(1, 20000);
  assertMined(receipt);
  assert.equal(receipt.gasUsed, 21000n);
  assert.equal(await provider.getBalance(to), 12345n);
  const again = await provider.getTransaction(tx.hash);
  assert.equal(again.from.toLowerCase(), ADDRESSES[KEYS[0]]);
  assert.equal(again.blockNumber, receipt.blockNumber);
});

step('ethers: an unprotected (pre-EIP-155) signature is accepted', async () => {
  const wallet = new ethers.Wallet(KEYS[1], provider);
  const to = ethers.Wallet.createRandom().address;
  const raw = await wallet.signTransaction({
    type: 0, chainId: 0, to, value: 7n, gasLimit: 21000n,
    gasPrice: BigInt(await rpc(chain.httpUrl, 'eth_gasPrice')),
    nonce: await provider.getTransactionCount(wallet.address, 'pending'),
  });
  const parsed = ethers.Transaction.from(raw);
  assert.ok(parsed.signature.v === 27 || parsed.signature.v === 28, 'unprotected v');
  const hash = await rpc(chain.httpUrl, 'eth_sendRawTransaction', [raw]);
  const receipt = await provider.waitForTransaction(hash, 1, 20000);
  assertMined(receipt);
  assert.equal(await provider.getBalance(to), 7n);
});

step('ethers: deploy an ERC-20 token, call and transact, estimate gas', async () => {
  const { abi, bytecode } = compile('Token.sol', 'Token');
  const wallet = new ethers.Wallet(KEYS[0], provider);
  const factory = new ethers.ContractFactory(abi, bytecode, wallet);
  const contract = await factory.deploy(1_000_000n, { gasLimit: 3_000_000n });
  await contract.waitForDeployment();
  token = { address: await contract.getAddress(), abi };
  assert.ok((await provider.getCode(token.address)).length > 2);
  assert.equal(await contract.balanceOf(wallet.address), 1_000_000n);
  assert.equal(await contract.symbol(), 'TST');

  const to = ADDRESSES[KEYS[1]];
  const estimate = await contract.transfer.estimateGas(to, 100n);
  assert.ok(estimate > 21000n && estimate < 100000n, `estimate ${estimate}`);
  const tx = await contract.transfer(to, 100n);
  const receipt = await tx.wait(1, 20000);
  assertMined(receipt);
  assert.equal(await contract.balanceOf(to), 100n);
  assert.equal(receipt.logs.length, 1);

  // A plain transfer costs exactly the intrinsic gas.
  const plain = await provider.estimateGas({ from: wallet.address, to, value: 1n });
  assert.equal(plain, 21000n);
});

step('Transfer events through getLogs and a polled filter', async () => {
  const iface = new ethers.Interface(token.abi);
  const topic = iface.getEvent('Transfer').topicHash;
  const logs = await provider.getLogs({ address: token.address, topics: [topic], fromBlock: 0, toBlock: 'latest' });
  assert.equal(logs.length, 2); // the mint and one transfer
  assert.equal(iface.parseLog(logs[1]).args.value, 100n);

  const id = await rpc(chain.httpUrl, 'eth_newFilter', [{ address: token.address, topics: [topic] }]);
  const contract = new ethers.Contract(token.address, token.abi, new ethers.Wallet(KEYS[0], provider));
  await (await contract.transfer(ADDRESSES[KEYS[1]], 5n)).wait(1, 20000);
  const changes = await rpc(chain.httpUrl, 'eth_getFilterChanges', [id]);
  assert.equal(changes.length, 1);
  assert.equal(BigInt(changes[0].data), 5n);
  assert.equal(await rpc(chain.httpUrl, 'eth_uninstallFilter', [id]), true);
});

step('a filter on the pending block sees a transfer before it is mined', async () => {
  const id = await rpc(chain.httpUrl, 'eth_newFilter', [{ fromBlock: 'pending', toBlock: 'pending', address: token.address }]);
  const contract = new ethers.Contract(token.address, token.abi, new ethers.Wallet(KEYS[0], provider));
  const receipt = await (await contract.transfer(ADDRESSES[KEYS[1]], 6n)).wait(1, 20000);
  let changes = [];
  for (let i = 0; i < 50 && changes.length === 0; i++) {
    changes = await rpc(chain.httpUrl, 'eth_getFilterChanges', [id]);
    if (changes.length === 0) await new Promise((r) => setTimeout(r, 100));
  }
  assert.equal(changes.length, 1);
  assert.equal(BigInt(changes[0].data), 6n);
  assert.equal(BigInt(changes[0].blockNumber), BigInt(receipt.blockNumber));
  assert.equal(BigInt(changes[0].blockHash), 0n); // the block had no hash yet
  assert.equal(await rpc(chain.httpUrl, 'eth_uninstallFilter', [id]), true);
});

step('ethers over WebSocket: a log subscription sees a transfer', async () => {
  const ws = new ethers.WebSocketProvider(chain.wsUrl, CHAIN_ID);
  try {
    const watched = new ethers.Contract(token.address, token.abi, ws);
    const seen = new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('no Transfer event within 20 s')), 20000);
      watched.on('Transfer', (from, to, value) => {
        if (value === 42n) {
          clearTimeout(timer);
          resolve({ from, to });
        }
      });
    });
    await new Promise((r) => setTimeout(r, 300)); // let the subscription reach the node
    const contract = new ethers.Contract(token.address, token.abi, new ethers.Wallet(KEYS[0], provider));
    await (await contract.transfer(ADDRESSES[KEYS[1]], 42n)).wait(1, 20000);
    const { to } = await seen;
    assert.equal(to.toLowerCase(), ADDRESSES[KEYS[1]]);
    const heads = await ws.send('eth_subscribe', ['newHeads']);
    assert.match(heads, /^0x/);
  } finally {
    await ws.destroy();
  }
});

step('web3.js over IPC: import a key, unlock it, eth_sendTransaction and personal_sign', async () => {
  const web3 = new Web3(new IpcProvider(chain.ipcPath));
  try {
    const key = ethers.Wallet.createRandom();
    const address = await web3.eth.personal.importRawKey(key.privateKey.slice(2), 'e2e password');
    assert.equal(address.toLowerCase(), key.address.toLowerCase());
    assert.ok((await web3.eth.getAccounts()).map((a) => a.toLowerCase()).includes(address.toLowerCase()));

    // Fund the new account, then spend from it through the node's key store.
    const funder = new ethers.Wallet(KEYS[1], provider);
    await (await funder.sendTransaction({ to: address, value: 10n ** 18n })).wait(1, 20000);
    assert.equal(await web3.eth.personal.unlockAccount(address, 'e2e password', 60), true);
    const to = ethers.Wallet.createRandom().address;
    const gasPrice = await web3.eth.getGasPrice();
    const receipt = await web3.eth.sendTransaction({ from: address, to, value: 1000n, gas: 21000n, gasPrice });
    assertMined(receipt);
    assert.equal(await web3.eth.getBalance(to), 1000n);

    const message = 'hello from the e2e test';
    const signature = await web3.eth.personal.sign(message, address, 'e2e password');
    assert.equal(ethers.verifyMessage(message, signature).toLowerCase(), address.toLowerCase());
    assert.equal((await web3.eth.personal.ecRecover(message, signature)).toLowerCase(), address.toLowerCase());
  } finally {
    web3.provider.disconnect();
  }
});

step('web3.js over HTTP: blocks, transactions and the token', async () => {
  const web3 = new Web3(chain.httpUrl);
  assert.equal(await web3.eth.getChainId(), BigInt(CHAIN_ID));
  const latest = await web3.eth.getBlock('latest', true);
  assert.ok(latest.number > 0n);
  assert.equal(latest.hash, (await web3.eth.getBlock(latest.number)).hash);
  const contract = new web3.eth.Contract(token.abi, token.address);
  assert.equal(await contract.methods.balanceOf(ADDRESSES[KEYS[1]]).call(), 153n);
  const events = await contract.getPastEvents('Transfer', { fromBlock: 0 });
  assert.equal(events.length, 5);
});
