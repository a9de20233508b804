// Writes set_code.json: state tests of EIP-7702's rules, for `ethtest state`.
// Run from this folder with the e2e suite's packages installed:
//   node make_fixtures.mjs > set_code.json
// The authorizations and the keys' addresses come from ethers (an
// independent signer); every expected account below is worked out by hand
// from the EIP's rules, with the gas of each case spelled out.
import { ethers } from '../../e2e/node_modules/ethers/lib.esm/index.js';

const N = 0xfffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141n;
const hex = (n) => '0x' + n.toString(16);
const pad32 = (v) => ethers.zeroPadValue(v, 32);
const senderKey = '0x45a915e4d060149eb4365960e6a7a45f334393093061116b197e3240065ff2d8';
const authorityKey = '0x' + 'b0'.repeat(31) + '0b';
const A = new ethers.Wallet(senderKey).address.toLowerCase();
const B = new ethers.Wallet(authorityKey).address.toLowerCase();
const T = '0x000000000000000000000000000000000000c0de';  // the usual target
const U = '0x000000000000000000000000000000000000c0df';  // a second target
const R = '0x000000000000000000000000000000000000dead';  // a target that reverts
const X = '0x000000000000000000000000000000000000ca11';  // a contract calling B
const C2 = '0x000000000000000000000000000000000000c2c2';  // itself delegated to T
const Z = '0x0000000000000000000000000000000000000bad';
const designator = (a) => '0xef0100' + a.slice(2);
const ETHER = 10n ** 18n;
const PRICE = 7n;  // fee cap = base fee, no tip: the sender pays gas × 7, the coinbase nothing

// T stores ADDRESS, CALLER and CODESIZE (13) at slots 0, 1 and 2:
// 3 × (2 + 3 + 22100 for a cold zero slot set) = 66315 gas.
const T_CODE = '0x30600055336001553860025500';
const T_GAS = 66315n;
// U stores 2 at slot 0: 3 + 3 + 22100.
const U_CODE = '0x600260005500';
const U_GAS = 22106n;
// R reverts with no data: 3 + 3.
const R_CODE = '0x60006000fd';
const R_GAS = 6n;
const push20 = (a) => '73' + a.slice(2);
// X: EXTCODESIZE(B) → slot 0, EXTCODEHASH(B) → slot 1, CALL(GAS, B, 0, 0, 0, 0, 0) → slot 2.
const X_CODE = '0x' + push20(B) + '3b600055' + push20(B) + '3f600155' + '6000600060006000600073'.slice(0, 20) +
  push20(B) + '5af1600255' + '00';
// EXTCODESIZE: 3 + 2600 (B cold) + 3 + 22100; EXTCODEHASH: 3 + 100 + 3 + 22100;
// CALL: 5 × 3 + 3 + 2 (GAS) + 100 (B warm) + 2600 (its target T cold) + T's
// run in B + 3 + 22100.
const X_GAS = (3n + 2600n + 3n + 22100n) + (3n + 100n + 3n + 22100n) + (15n + 3n + 2n + 100n + 2600n + T_GAS + 3n + 22100n);
// P: MSTORE(0, 1); CALL(GAS, B, 0, 0, 32, 0, 0); RETURNDATASIZE + 1 → slot 0.
const P_CODE = '0x600160005260006000602060006000' + push20(B) + '5af150' + '3d600101600055' + '00';

function account(balance, { nonce = 0n, code = '0x', storage = {} } = {}) {
  return { balance: hex(balance), nonce: hex(nonce), code, storage };
}
function auth(key, { chainId = 0n, address = T, nonce = 0n, highS = false } = {}) {
  const sig = new ethers.Wallet(key).authorizeSync({ address, nonce, chainId });
  let { yParity, r, s } = sig.signature;
  let sv = BigInt(s);
  if (highS) {
    sv = N - sv;
    yParity ^= 1;
  }
  return { chainId: hex(chainId), address, nonce: hex(nonce), v: hex(BigInt(yParity)), r, s: hex(sv), yParity: hex(BigInt(yParity)) };
}
const env = {
  currentCoinbase: '0x2adc25665018aa1fe0e6bc666dac8fc2697ff9ba', currentGasLimit: '0x055d4a80', currentNumber: '0x01',
  currentTimestamp: '0x03e8', currentRandom: '0x' + '00'.repeat(32), currentDifficulty: '0x00', currentBaseFee: hex(PRICE),
  currentExcessBlobGas: '0x00',
};

const tests = {};
// One test: pre-state accounts, the transaction (authorizations make it a
// set-code transaction; without them a dynamic fee one), and the accounts
// expected after it, the same under Prague and Osaka. `gas` is the gas the
// sender pays for, when the case states it.
function add(name, { pre, to, data = '0x', gasLimit = 500000n, value = 0n, authorizationList, nonce = 0n, gas, post, invalid }) {
  const senderPre = pre[A] ?? account(ETHER);
  const expected = { ...post };
  if (gas !== undefined) {
    expected[A] = { ...(expected[A] ?? {}), balance: hex(BigInt(senderPre.balance) - gas * PRICE - value) };
  }
  const tx = {
    nonce: hex(nonce), maxPriorityFeePerGas: '0x00', maxFeePerGas: hex(PRICE), gasLimit: [hex(gasLimit)], to,
    value: [hex(value)], data: [data], accessLists: [[]], sender: A, secretKey: senderKey,
  };
  if (authorizationList) tx.authorizationList = authorizationList;
  const c = { indexes: { data: 0, gas: 0, value: 0 }, state: expected };
  if (invalid) c.expectException = invalid;
  tests[name] = { env, pre: { [A]: senderPre, ...pre }, transaction: tx, post: { Prague: [c], Osaka: [c] } };
}
const TARGETS = { [T]: account(0n, { code: T_CODE }), [U]: account(0n, { code: U_CODE }), [R]: account(0n, { code: R_CODE }) };
const ranT = (self, caller) => ({ '0x00': pad32(self), '0x01': pad32(caller), '0x02': '0x0d' });

// 21000 + 25000 per authorization; T runs in B's context.
add('delegate_fresh_account_and_call', {
  pre: TARGETS, to: B, authorizationList: [auth(authorityKey)],
  gas: 21000n + 25000n + T_GAS,
  post: { [A]: { nonce: '0x01' }, [B]: account(0n, { nonce: 1n, code: designator(T), storage: ranT(B, A) }) },
});
// An authority already in the state gets 12500 back (at most a fifth of the gas used).
add('existing_authority_refunded', {
  pre: { ...TARGETS, [B]: account(1n) }, to: B, authorizationList: [auth(authorityKey, { chainId: 1n })],
  gas: 21000n + 25000n + T_GAS - 12500n,
  post: { [B]: account(1n, { nonce: 1n, code: designator(T), storage: ranT(B, A) }) },
});
// Failing tuples are skipped: the transaction stays valid and pays for them.
for (const [name, a, pre] of [
  ['wrong_chain_id_skipped', auth(authorityKey, { chainId: 2n }), {}],
  ['nonce_mismatch_skipped', auth(authorityKey, { nonce: 1n }), {}],
  ['high_s_skipped', auth(authorityKey, { highS: true }), {}],
  ['max_nonce_skipped', auth(authorityKey, { nonce: 2n ** 64n - 1n }), { [B]: account(1n, { nonce: 2n ** 64n - 1n }) }],
  ['authority_with_code_skipped', auth(authorityKey), { [B]: account(1n, { code: '0x00' }) }],
]) {
  add(name, {
    pre: { ...TARGETS, ...pre }, to: B, authorizationList: [a], gas: 21000n + 25000n,
    post: { [A]: { nonce: '0x01' }, ...(pre[B] ? { [B]: pre[B] } : {}) },
  });
}
// Address zero clears a delegation; 46000 used, 9200 (a fifth) refunded.
add('zero_address_clears', {
  pre: { ...TARGETS, [B]: account(1n, { nonce: 5n, code: designator(T) }) }, to: B,
  authorizationList: [auth(authorityKey, { address: ethers.ZeroAddress, nonce: 5n })],
  gas: 46000n - 46000n / 5n,
  post: { [B]: account(1n, { nonce: 6n, code: '0x' }) },
});
// Two tuples of one authority: both apply in order, the last one's address
// stays; the second finds the account the first created and is refunded.
add('last_valid_tuple_wins', {
  pre: TARGETS, to: B, authorizationList: [auth(authorityKey), auth(authorityKey, { address: U, nonce: 1n })],
  gas: 21000n + 50000n + U_GAS - 12500n,
  post: { [B]: account(0n, { nonce: 2n, code: designator(U), storage: { '0x00': '0x02' } }) },
});
// The sender authorizes itself: the tuple sees the nonce the transaction raised.
add('self_sponsored', {
  pre: TARGETS, to: A, authorizationList: [auth(senderKey, { nonce: 1n })],
  gas: 21000n + 25000n + T_GAS - 12500n,
  post: { [A]: { nonce: '0x02', code: designator(T), storage: ranT(A, A) } },
});
// The delegation stays when the call reverts.
add('delegation_survives_revert', {
  pre: TARGETS, to: B, authorizationList: [auth(authorityKey, { address: R })],
  gas: 21000n + 25000n + R_GAS,
  post: { [B]: account(0n, { nonce: 1n, code: designator(R) }) },
});
// A contract sees the designator (23 bytes, its hash) and its CALL runs T in
// B's context, paying T's cold read.
add('call_into_delegated_account', {
  pre: { ...TARGETS, [X]: account(0n, { code: X_CODE }), [B]: account(0n, { nonce: 1n, code: designator(T) }) }, to: X,
  gas: 21000n + X_GAS,
  post: {
    [X]: account(0n, { code: X_CODE, storage: { '0x00': '0x17', '0x01': ethers.keccak256(designator(T)), '0x02': '0x01' } }),
    [B]: account(0n, { nonce: 1n, code: designator(T), storage: ranT(B, X) }),
  },
});
// A designator pointing at another designator is not followed: 0xef runs
// as an invalid opcode and the call takes all its gas.
add('delegation_chain_not_followed', {
  pre: { ...TARGETS, [C2]: account(0n, { code: designator(T) }), [B]: account(0n, { nonce: 1n, code: designator(C2) }) },
  to: B, gasLimit: 100000n, gas: 100000n,
  post: { [B]: account(0n, { nonce: 1n, code: designator(C2) }) },
});
// A precompiled contract as the target runs as empty code: the identity
// contract returns nothing (RETURNDATASIZE + 1 = 1).
add('delegation_to_precompile_runs_empty_code', {
  pre: { [X]: account(0n, { code: P_CODE }), [B]: account(0n, { nonce: 1n, code: designator('0x0000000000000000000000000000000000000004') }) },
  to: X, post: { [X]: account(0n, { code: P_CODE, storage: { '0x00': '0x01' } }) },
});
// A delegated sender sends (EIP-3607 lets a designator through) ...
add('delegated_sender_sends', {
  pre: { [A]: account(ETHER, { code: designator(T) }) }, to: Z, value: 1n, gas: 21000n,
  post: { [A]: { nonce: '0x01' }, [Z]: account(1n) },
});
// ... and a sender with other code does not; nor a set-code transaction
// without authorizations.
add('sender_with_code_refused', {
  pre: { [A]: account(ETHER, { code: '0x00' }) }, to: Z, value: 1n,
  post: { [A]: account(ETHER, { code: '0x00' }) }, invalid: 'TransactionException.SENDER_NOT_EOA',
});
add('empty_authorization_list_refused', {
  pre: TARGETS, to: B, authorizationList: [],
  post: { [A]: account(ETHER) }, invalid: 'TransactionException.TYPE_4_EMPTY_AUTHORIZATION_LIST',
});

// Before Prague there is no type 4.
tests.delegate_fresh_account_and_call.post.Cancun = [{
  indexes: { data: 0, gas: 0, value: 0 }, state: { [A]: account(ETHER) }, expectException: 'TransactionException.TYPE_NOT_SUPPORTED',
}];

process.stdout.write(JSON.stringify(tests, null, 1) + '\n');
