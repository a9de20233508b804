// `make dev` as a newcomer meets it (scripts/dev.sh on the test build, on a
// temporary directory and free ports): the banner, an unlocked account and
// the rules through Osaka, chains an older make dev wrote kept on their
// own, pages of this machine allowed to call it, a second run refused with
// a reason, and one log line per committed block.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test, after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { CHAIN_ID, freePort, rpc } from './lib/node.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const buildDir = process.env.QUILLON_BUILD_DIR || path.join(root, 'build');
const DEV_ACCOUNT = '0x703c4b2bd70c169f5717101caee543299fc946c7';

let dir;
let env;
let dev; // the running make dev
let output = '';

// Runs dev.sh with env; resolves with its status and output once it ends,
// or with the process when `until` appears in its output.
function runDev(runEnv, until) {
  return new Promise((resolve, reject) => {
    const p = spawn('bash', [path.join(root, 'scripts/dev.sh'), buildDir], { env: runEnv, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    const take = (d) => {
      out += d;
      if (until && out.includes(until)) resolve({ process: p, output: () => out });
    };
    p.stdout.on('data', take);
    p.stderr.on('data', take);
    p.once('error', reject);
    p.once('exit', (status) => resolve({ status, output: out }));
  });
}

async function ports() {
  return {
    DEV_HTTP_PORT: String(await freePort()), DEV_WS_PORT: String(await freePort()),
    DEV_OBRI_PORT: String(await freePort()), DEV_CORVANE_PORT: String(await freePort()),
    DEV_METRICS_PORT: String(await freePort()),
  };
}

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillon-dev-'));
  env = { ...process.env, QUILLON_DEV_DIR: dir, ...(await ports()) };
  const started = await runDev(env, 'Press Ctrl-C to stop.');
  assert.ok(started.process, `make dev ended: ${started.output}`);
  dev = started.process;
  output = started.output;
});

after(async () => {
  if (dev && dev.exitCode === null) {
    const done = new Promise((r) => dev.once('exit', r));
    dev.kill('SIGINT');
    await done;
  }
  fs.rmSync(dir, { recursive: true, force: true });
});

const url = () => `http://127.0.0.1:${env.DEV_HTTP_PORT}`;

test('the banner names the endpoints, and the development account is unlocked', async () => {
  assert.match(output(), new RegExp(`HTTP +http://127\\.0\\.0\\.1:${env.DEV_HTTP_PORT}`));
  assert.equal(await rpc(url(), 'net_version'), String(CHAIN_ID));
  const accounts = await rpc(url(), 'eth_accounts');
  assert.deepEqual(accounts, [DEV_ACCOUNT]);
  // Unlocked: it signs without a password.
  assert.match(await rpc(url(), 'personal_sign', ['0x68656c6c6f', DEV_ACCOUNT]), /^0x[0-9a-f]{130}$/);
  // Every fork through Osaka from the start: the genesis carries the first
  // base fee, the merged rules' fields and Prague's requests hash, the beacon
  // roots and block hash history contracts; eth_config names Osaka.
  const genesis = await rpc(url(), 'eth_getBlockByNumber', ['0x0', false]);
  assert.equal(genesis.baseFeePerGas, '0x3b9aca00');
  assert.equal(genesis.difficulty, '0x0');
  assert.equal(genesis.withdrawalsRoot, '0x56e81f171bcc55a6ff8345e692c0f86e5b48e01b996cadc001622fb5e363b421');
  assert.equal(genesis.excessBlobGas, '0x0');
  assert.equal(genesis.parentBeaconBlockRoot, '0x' + '00'.repeat(32));
  assert.match(genesis.requestsHash, /^0x[0-9a-f]{64}$/);
  assert.notEqual(await rpc(url(), 'eth_getCode', ['0x000f3df6d732807ef1319fb7b8bb8522d0beac02', 'latest']), '0x');
  assert.notEqual(await rpc(url(), 'eth_getCode', ['0x0000f90827f1c53a10cb7a02335b175320002935', 'latest']), '0x');
  const config = await rpc(url(), 'eth_config');
  assert.equal(config.current.precompiles.P256VERIFY, '0x0000000000000000000000000000000000000100');
  assert.equal(config.next, null);
});

async function waitForBlock(nodeUrl, n) {
  const deadline = Date.now() + 20000;
  while (BigInt(await rpc(nodeUrl, 'eth_blockNumber')) < n) {
    assert.ok(Date.now() < deadline, `no block ${n} in 20 s`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

// Starts make dev on a chain an older make dev wrote with these forks, and
// hands its HTTP URL to check(); the genesis file stays as it was.
async function onOlderChain(forks, check) {
  const old = fs.mkdtempSync(path.join(os.tmpdir(), 'quillon-dev-old-'));
  try {
    const genesis = JSON.stringify({
      config: { chainId: CHAIN_ID, homesteadBlock: 0, eip150Block: 0, eip155Block: 0, eip158Block: 0, ...forks },
      gasLimit: '0x1c9c380', difficulty: forks.terminalTotalDifficulty === 0 ? '0x0' : '0x1',
      alloc: { [DEV_ACCOUNT.slice(2)]: { balance: '0xd3c21bcecceda1000000' } },
    });
    fs.writeFileSync(path.join(old, 'genesis.json'), genesis);
    const init = spawnSync(path.join(buildDir, 'src/cmd/quillon/quillon'),
      ['--datadir', path.join(old, 'data'), 'init', path.join(old, 'genesis.json')], { encoding: 'utf8' });
    assert.equal(init.status, 0, init.stderr);
    const oldEnv = { ...process.env, QUILLON_DEV_DIR: old, ...(await ports()) };
    const started = await runDev(oldEnv, 'Press Ctrl-C to stop.');
    assert.ok(started.process, `make dev ended: ${started.output}`);
    try {
      await check(`http://127.0.0.1:${oldEnv.DEV_HTTP_PORT}`);
      assert.equal(fs.readFileSync(path.join(old, 'genesis.json'), 'utf8'), genesis);
    } finally {
      const done = new Promise((r) => started.process.once('exit', r));
      started.process.kill('SIGINT');
      await done;
    }
  } finally {
    fs.rmSync(old, { recursive: true, force: true });
  }
}

const ISTANBUL = { byzantiumBlock: 0, constantinopleBlock: 0, petersburgBlock: 0, istanbulBlock: 0, muirGlacierBlock: 0 };

test('a chain an older make dev wrote keeps its own rules', async () => {
  // Every fork through Istanbul: its blocks carry no base fee.
  await onOlderChain(ISTANBUL, async (oldUrl) => {
    const block = await rpc(oldUrl, 'eth_getBlockByNumber', ['0x0', false]);
    assert.equal(block.baseFeePerGas, undefined);
  });
  // Every fork through London: proof-of-work blocks with a base fee and no
  // withdrawals, and they go on being made.
  await onOlderChain({ ...ISTANBUL, berlinBlock: 0, londonBlock: 0 }, async (oldUrl) => {
    await waitForBlock(oldUrl, 1n);
    const block = await rpc(oldUrl, 'eth_getBlockByNumber', ['0x1', false]);
    assert.match(block.baseFeePerGas, /^0x[0-9a-f]+$/);
    assert.notEqual(block.difficulty, '0x0');
    assert.equal(block.withdrawalsRoot, undefined);
    assert.equal(block.parentBeaconBlockRoot, undefined);
  });
  // Every fork through Cancun: merged blocks without Prague's requests hash,
  // and eth_config names Cancun.
  const cancun = { ...ISTANBUL, berlinBlock: 0, londonBlock: 0, terminalTotalDifficulty: 0, shanghaiTime: 0, cancunTime: 0 };
  await onOlderChain(cancun, async (oldUrl) => {
    await waitForBlock(oldUrl, 1n);
    const block = await rpc(oldUrl, 'eth_getBlockByNumber', ['0x1', false]);
    assert.equal(block.difficulty, '0x0');
    assert.match(block.parentBeaconBlockRoot, /^0x[0-9a-f]{64}$/);
    assert.equal(block.requestsHash, undefined);
    const config = await rpc(oldUrl, 'eth_config');
    assert.equal(config.current.precompiles.P256VERIFY, undefined);
    assert.equal(config.current.precompiles.KZG_POINT_EVALUATION, '0x000000000000000000000000000000000000000a');
  });
});

test('pages served from this machine may call the node, others may not', async () => {
  const call = (origin) => fetch(url(), {
    method: 'POST',
    headers: { 'content-type': 'application/json', origin },
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'eth_chainId', params: [] }),
  });
  for (const origin of ['http://localhost:5173', 'http://127.0.0.1:3000']) {
    assert.equal((await call(origin)).headers.get('access-control-allow-origin'), origin);
  }
  assert.equal((await call('http://example.com')).headers.get('access-control-allow-origin'), null);
});

test('a second make dev on the same ports, or the same data, ends with a reason and status 1', async () => {
  const again = await runDev(env);
  assert.equal(again.status, 1, again.output);
  assert.match(again.output, /port \d+ is in use \(is another make dev running\?\); stop it, or set DEV_\w+_PORT=<port>/);
  assert.doesNotMatch(again.output, /is running/);

  const sameData = await runDev({ ...env, ...(await ports()) });
  assert.equal(sameData.status, 1, sameData.output);
  assert.match(sameData.output, /quillon did not start/);
  assert.match(sameData.output, /datadir already used/);
  // The first one is still serving.
  assert.equal(await rpc(url(), 'net_version'), String(CHAIN_ID));
});

test('the node logs one line per committed block, with its height, transactions and gas', async () => {
  const log = () => fs.readFileSync(path.join(dir, 'quillon.log'), 'utf8');
  const deadline = Date.now() + 10000;
  while (!/Committed block +number=\d+ txs=\d+ gas=\d+ /.test(log()) && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 200));
  }
  assert.match(log(), /INFO .*Committed block +number=\d+ txs=0 +gas=0 +hash=\S+ elapsed=\S+/);
  for (const chatter of ['BeginBlock', 'EndBlock', 'Committing block', 'INFO [^\n]*Commit\n']) {
    assert.doesNotMatch(log(), new RegExp(chatter), chatter);
  }
});

test('a build that waits for another build on the machine says so', async () => {
  const lock = path.join(dir, 'build.lock');
  const holder = spawn('flock', [lock, 'sleep', '2'], { stdio: 'ignore' });
  await new Promise((r) => setTimeout(r, 300));
  const probe = spawnSync('make', ['-s', '-C', root, `BUILD_LOCK=${lock}`, '--eval', 'lock-probe: ; @$(LOCK) echo built', 'lock-probe'],
    { encoding: 'utf8' });
  assert.equal(probe.status, 0, probe.stderr);
  assert.equal(probe.stdout, `waiting for another build on this machine to finish (${lock})...\nbuilt\n`);
  holder.kill();
  const free = spawnSync('make', ['-s', '-C', root, `BUILD_LOCK=${lock}`, '--eval', 'lock-probe: ; @$(LOCK) echo built', 'lock-probe'],
    { encoding: 'utf8' });
  assert.equal(free.stdout, 'built\n');
});
