// Set-code transactions (EIP-7702) on a chain with every fork through Osaka
// from the start, as ethers v6 makes them: an account signs an authorization in
// the wallet (wallet.authorize), a sponsor sends the type-4 transaction that
// delegates the account to a contract and calls it, and later calls through
// the delegated account run the contract's code in the account's context.
// Also: an account delegating itself and batching two transfers, the node's
// views of the transaction, eth_sendTransaction with an authorization list
// signed by the key store, and clearing a delegation.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { ethers } from 'ethers';
import { compile } from './lib/compile.mjs';
import { CHAIN_ID, KEYS, OSAKA_FORKS, rpc, step as stepOf } from './lib/node.mjs';
import { startWithClient, stopWithClient } from './lib/client.mjs';

let chain;
let provider;
let delegate;  // the deployed Delegate contract
const step = (name, fn) => stepOf(() => chain, name, fn);
const { abi, bytecode } = compile('Delegate.sol', 'Delegate', 'prague');
const designator = (address) => '0xef0100' + address.slice(2).toLowerCase();

before(async () => {
  let deployer;
  ({ chain, provider, wallet: deployer } = await startWithClient({ forks: OSAKA_FORKS }));
  const c = await new ethers.ContractFactory(abi, bytecode, deployer).deploy();
  await c.waitForDeployment();
  delegate = await c.getAddress();
});

after(() => stopWithClient(chain, provider));

step('a sponsored set-code transaction delegates a fresh account and calls it', async () => {
  const sponsor = new ethers.Wallet(KEYS[0], provider);
  const account = ethers.Wallet.createRandom().connect(provider);
  const auth = await account.authorize({ address: delegate });
  assert.equal(auth.nonce, 0n);
  assert.equal(auth.chainId, BigInt(CHAIN_ID));

  const iface = new ethers.Interface(abi);
  const tx = await sponsor.sendTransaction({ to: account.address, data: iface.encodeFunctionData('ping'), authorizationList: [auth] });
  assert.equal(tx.type, 4);
  const receipt = await tx.wait(1, 20000);
  assert.equal(receipt.status, 1);
  assert.equal(receipt.type, 4);
  assert.equal(await provider.getCode(account.address), designator(delegate));
  assert.equal(await provider.getTransactionCount(account.address), 1);

  // The contract's code ran in the account: its event names the account,
  // its counter is in the account's storage.
  const [log] = receipt.logs;
  assert.equal(log.address, account.address);
  const ping = iface.parseLog(log);
  assert.equal(ping.args.self, account.address);
  assert.equal(ping.args.caller, sponsor.address);
  const viaAccount = new ethers.Contract(account.address, abi, sponsor);
  assert.equal(await viaAccount.count(), 1n);
  assert.equal(await new ethers.Contract(delegate, abi, provider).count(), 0n);

  // A later plain call through the delegated account works too.
  await (await viaAccount.ping()).wait(1, 20000);
  assert.equal(await viaAccount.count(), 2n);

  // The node shows the transaction with its authorization list.
  const shown = await provider.getTransaction(tx.hash);
  assert.equal(shown.type, 4);
  assert.equal(shown.authorizationList.length, 1);
  assert.equal(shown.authorizationList[0].address, delegate);
  assert.equal(shown.authorizationList[0].chainId, BigInt(CHAIN_ID));
  assert.equal(shown.authorizationList[0].signature.r, auth.signature.r);
  const raw = await rpc(chain.httpUrl, 'eth_getRawTransactionByHash', [tx.hash]);
  assert.ok(raw.startsWith('0x04'), raw);
  assert.equal(ethers.keccak256(raw), tx.hash);
  assert.equal((await rpc(chain.httpUrl, 'eth_getTransactionReceipt', [tx.hash])).type, '0x4');
});

step('an account delegates itself and batches two transfers in one transaction', async () => {
  const funder = new ethers.Wallet(KEYS[1], provider);
  const account = ethers.Wallet.createRandom().connect(provider);
  await (await funder.sendTransaction({ to: account.address, value: 10n ** 18n })).wait(1, 20000);

  // The account sends the transaction, so the authorization is checked
  // after the transaction has raised its nonce: it names the next one.
  const nonce = await provider.getTransactionCount(account.address, 'pending');
  const auth = await account.authorize({ address: delegate, nonce: nonce + 1 });
  const [a, b] = [ethers.Wallet.createRandom().address, ethers.Wallet.createRandom().address];
  const data = new ethers.Interface(abi).encodeFunctionData('execute', [[a, b], [5n, 7n]]);
  const receipt = await (await account.sendTransaction({ to: account.address, data, authorizationList: [auth] })).wait(1, 20000);
  assert.equal(receipt.status, 1);
  assert.equal(await provider.getBalance(a), 5n);
  assert.equal(await provider.getBalance(b), 7n);
  assert.equal(await provider.getTransactionCount(account.address), nonce + 2);

  // A delegated account still sends ordinary transactions (EIP-3607 lets
  // a delegation designator through).
  const c = ethers.Wallet.createRandom().address;
  assert.equal((await (await account.sendTransaction({ to: c, value: 3n })).wait(1, 20000)).status, 1);
  assert.equal(await provider.getBalance(c), 3n);

  // Delegating to the zero address clears the code.
  const clear = await account.authorize({ address: ethers.ZeroAddress, nonce: (await provider.getTransactionCount(account.address)) + 1 });
  await (await account.sendTransaction({ to: account.address, authorizationList: [clear] })).wait(1, 20000);
  assert.equal(await provider.getCode(account.address), '0x');
});

step('eth_sendTransaction takes an authorization list and the key store signs the transaction', async () => {
  const key = ethers.Wallet.createRandom();
  const from = await rpc(chain.httpUrl, 'personal_importRawKey', [key.privateKey.slice(2), 'e2e password']);
  const funder = new ethers.Wallet(KEYS[1], provider);
  await (await funder.sendTransaction({ to: from, value: 10n ** 18n })).wait(1, 20000);
  assert.equal(await rpc(chain.httpUrl, 'personal_unlockAccount', [from, 'e2e password', 60]), true);

  const account = ethers.Wallet.createRandom().connect(provider);
  const auth = await account.authorize({ address: delegate });
  const authorizationList = [{
    chainId: ethers.toQuantity(auth.chainId), address: auth.address, nonce: ethers.toQuantity(auth.nonce),
    yParity: ethers.toQuantity(auth.signature.yParity), r: ethers.toQuantity(auth.signature.r), s: ethers.toQuantity(auth.signature.s),
  }];
  const data = new ethers.Interface(abi).encodeFunctionData('ping');
  // As a wallet sends it: no type, gas or price; the gas is estimated with
  // the authorization applied.
  const hash = await rpc(chain.httpUrl, 'eth_sendTransaction', [{ from, to: account.address, data, authorizationList }]);
  const receipt = await provider.waitForTransaction(hash, 1, 20000);
  assert.equal(receipt.status, 1);
  assert.equal(receipt.type, 4);
  assert.equal(await provider.getCode(account.address), designator(delegate));
  assert.equal(await new ethers.Contract(account.address, abi, provider).count(), 1n);

  // Without an authorization there is no set-code transaction.
  await assert.rejects(
    rpc(chain.httpUrl, 'eth_sendTransaction', [{ from, to: account.address, type: '0x4', authorizationList: [] }]),
    /set code transaction needs an authorizationList with at least one entry/,
  );
});
