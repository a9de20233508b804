// Starts a real chain for the tests: `quillon init` on a temporary data
// directory with a test genesis, then `quillon` and corvane-dev on free
// loopback ports. Everything is stopped (and the directory removed) by stop().
import { spawn, spawnSync } from 'node:child_process';
import { test } from 'node:test';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../../..');
const buildDir = process.env.QUILLON_BUILD_DIR || path.join(root, 'build');

export const QUILLON = process.env.QUILLON_BIN || path.join(buildDir, 'src/cmd/quillon/quillon');
export const CORVANE = process.env.CORVANE_BIN || path.join(buildDir, 'tools/corvane-dev/corvane-dev');

// Keys of the test genesis. Public test keys: never hold value anywhere else.
export const KEYS = [
  '0x8a1f9a8f95be41cd7ccb6168179afb4504aefe388d1e14474d32c45c72ce7b7a',
  '0x49a7b37aa6f6645917e7b807e9d1c00d4fa71f18343b0d4122a4d2df64dd6fee',
];
export const CHAIN_ID = 1337;

export const ADDRESSES = {
  '0x8a1f9a8f95be41cd7ccb6168179afb4504aefe388d1e14474d32c45c72ce7b7a': '0x703c4b2bd70c169f5717101caee543299fc946c7',
  '0x49a7b37aa6f6645917e7b807e9d1c00d4fa71f18343b0d4122a4d2df64dd6fee': '0x0d3ab14bbad3d99f4203bd7a11acb94882050e7e',
};

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// The forks of make dev's genesis: every one through Istanbul from block 0.
export const ISTANBUL_FORKS = {
  byzantiumBlock: 0, constantinopleBlock: 0, petersburgBlock: 0, istanbulBlock: 0, muirGlacierBlock: 0,
};
// Every fork through London from block 0 (make dev's rules before Cancun).
export const LONDON_FORKS = { ...ISTANBUL_FORKS, berlinBlock: 0, londonBlock: 0 };
// Every fork through Cancun from the start: merged at genesis (Paris), then
// Shanghai and Cancun from time 0.
export const CANCUN_FORKS = { ...LONDON_FORKS, terminalTotalDifficulty: 0, shanghaiTime: 0, cancunTime: 0 };
// Every fork through Osaka from the start: Prague and Osaka from time 0 too.
export const OSAKA_FORKS = { ...CANCUN_FORKS, pragueTime: 0, osakaTime: 0 };
// make dev's rules.
export const DEV_FORKS = OSAKA_FORKS;

// The beacon roots contract of EIP-4788 at its address, as a genesis
// allocation: with it each block stores its parentBeaconBlockRoot.
export const BEACON_ROOTS = '0x000f3df6d732807ef1319fb7b8bb8522d0beac02';
export const BEACON_ROOTS_ALLOC = {
  [BEACON_ROOTS.slice(2)]: {
    balance: '0x0', nonce: '0x1',
    code: '0x3373fffffffffffffffffffffffffffffffffffffffe14604d57602036146024575f5ffd5b5f35801560495762001fff81069081'
      + '5414603c575f5ffd5b62001fff01545f5260205ff35b5f5ffd5b62001fff42064281555f359062001fff015500',
  },
};

// The block hash history contract of EIP-2935 at its address: with it each
// block from Prague on stores its parent's hash.
export const HISTORY_STORAGE = '0x0000f90827f1c53a10cb7a02335b175320002935';
export const HISTORY_STORAGE_ALLOC = {
  [HISTORY_STORAGE.slice(2)]: {
    balance: '0x0', nonce: '0x1',
    code: '0x3373fffffffffffffffffffffffffffffffffffffffe14604657602036036042575f35600143038111604257611fff814303116042'
      + '57611fff9006545f5260205ff35b5f5ffd5b5f35611fff60014303065500',
  },
};

function genesis(addresses, forks, extraAlloc) {
  const alloc = { ...extraAlloc };
  for (const a of addresses) alloc[a.slice(2)] = { balance: '0x' + (10n ** 24n).toString(16) };
  // A chain merged from the start has no proof-of-work difficulty.
  const difficulty = forks.terminalTotalDifficulty === 0 ? '0x0' : '0x1';
  return {
    config: { chainId: CHAIN_ID, homesteadBlock: 0, eip150Block: 0, eip155Block: 0, eip158Block: 0, ...forks },
    nonce: '0x0', timestamp: '0x0', extraData: '0x', gasLimit: '0x1c9c380', difficulty,
    mixHash: '0x' + '00'.repeat(32), coinbase: '0x' + '00'.repeat(20), alloc,
  };
}

async function waitFor(what, fn, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    try {
      if (await fn()) return;
    } catch (e) {
      last = e;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}${last ? ': ' + last.message : ''}`);
}

async function post(url, method, params) {
  const body = JSON.stringify({ jsonrpc: '2.0', id: 1, method, params });
  const res = await fetch(url, { method: 'POST', headers: { 'content-type': 'application/json' }, body });
  return { body, res };
}

// Sends one JSON-RPC request over HTTP; the whole answer, error included.
export async function rpcAnswer(url, method, params = []) {
  return (await post(url, method, params)).res.json();
}

// Sends one JSON-RPC request over HTTP; throws with the request and the answer on any error.
export async function rpc(url, method, params = []) {
  const { body, res } = await post(url, method, params);
  const text = await res.text();
  let answer;
  try {
    answer = JSON.parse(text);
  } catch {
    throw new Error(`request ${body}\nanswer (HTTP ${res.status}): ${text}`);
  }
  if (answer.error) throw new Error(`request ${body}\nanswer: ${text}`);
  return answer.result;
}

export class Chain {
  constructor() {
    this.procs = [];
    this.logs = {};
  }

  // extraArgs: more quillon flags, after the defaults; forks: more keys of
  // the genesis config (DEV_FORKS for make dev's rules); alloc: more
  // accounts of the genesis.
  static async start({ blockInterval = '200ms', extraArgs = [], forks = {}, alloc = {} } = {}) {
    const c = new Chain();
    await c.#start(blockInterval, extraArgs, forks, alloc);
    return c;
  }

  // corvane-dev's "status" result.
  async corvaneStatus() {
    const res = await fetch(`${this.corvaneUrl}/status`);
    return (await res.json()).result;
  }

  // Waits until the node answers over HTTP again (after a restart).
  async waitForHttp(timeoutMs = 30000) {
    await waitFor('the HTTP endpoint', async () => (await rpc(this.httpUrl, 'eth_blockNumber')) !== undefined, timeoutMs);
  }

  // Waits until the chain has block n.
  async untilBlock(n, timeoutMs = 30000) {
    await waitFor(`block ${n}`, async () => BigInt(await rpc(this.httpUrl, 'eth_blockNumber')) >= BigInt(n), timeoutMs);
  }

  // Waits until pred() holds, polling every 100 ms.
  static async until(what, pred, timeoutMs = 30000) {
    await waitFor(what, pred, timeoutMs);
  }

  async #start(blockInterval, extraArgs, forks, alloc) {
    for (const bin of [QUILLON, CORVANE]) {
      if (!fs.existsSync(bin)) throw new Error(`${bin} is missing: build first (make build)`);
    }
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillon-e2e-'));
    this.datadir = path.join(this.dir, 'data');
    const genesisFile = path.join(this.dir, 'genesis.json');
    fs.writeFileSync(genesisFile, JSON.stringify(genesis(Object.values(ADDRESSES), forks, alloc)));
    const init = spawnSync(QUILLON, ['--datadir', this.datadir, 'init', genesisFile], { encoding: 'utf8' });
    if (init.status !== 0) throw new Error(`quillon init failed: ${init.stdout}${init.stderr}`);

    const [obri, corvaneRpc, http, ws] = [await freePort(), await freePort(), await freePort(), await freePort()];
    this.httpUrl = `http://127.0.0.1:${http}`;
    this.wsUrl = `ws://127.0.0.1:${ws}`;
    this.ipcPath = path.join(this.datadir, 'tarn.ipc');
    this.corvaneUrl = `http://127.0.0.1:${corvaneRpc}`;
    this.obriPort = obri;
    const apis = 'eth,net,web3,personal,txpool';
    this.quillonArgs = [
      '--datadir', this.datadir, '--rpc', '--rpcaddr', '127.0.0.1', '--rpcport', String(http), '--rpcapi', apis,
      '--ws', '--wsaddr', '127.0.0.1', '--wsport', String(ws), '--wsapi', apis, '--wsorigins', '*',
      '--obri_laddr', `tcp://127.0.0.1:${obri}`, '--corvane_addr', `tcp://127.0.0.1:${corvaneRpc}`,
      '--verbosity', process.env.QUILLON_VERBOSITY || '3', ...extraArgs,
    ];
    this.corvaneArgs = [
      '--proxy_app', `tcp://127.0.0.1:${obri}`, '--rpc_laddr', `tcp://127.0.0.1:${corvaneRpc}`,
      '--home', path.join(this.dir, 'corvane'), '--block_interval', blockInterval,
    ];
    this.startQuillon();
    await this.waitForHttp();
    this.startCorvane();
    await this.untilBlock(1);
  }

  #spawn(name, bin, args) {
    const p = spawn(bin, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    this.logs[name] = [];
    const keep = (d) => {
      const lines = this.logs[name];
      lines.push(d.toString());
      if (lines.length > 400) lines.splice(0, lines.length - 400);
    };
    p.stdout.on('data', keep);
    p.stderr.on('data', keep);
    this.procs.push(p);
    return p;
  }

  startQuillon() {
    this.quillon = this.#spawn('quillon', QUILLON, this.quillonArgs);
  }

  startCorvane() {
    this.corvane = this.#spawn('corvane-dev', CORVANE, this.corvaneArgs);
  }

  // Ends one process with a signal and waits for it; its exit code (null
  // when a signal ended it).
  async kill(p, signal = 'SIGTERM') {
    if (p.exitCode !== null || p.signalCode !== null) return p.exitCode;
    const done = new Promise((r) => p.once('exit', (code) => r(code)));
    p.kill(signal);
    const timer = setTimeout(() => p.kill('SIGKILL'), 40000);
    const code = await done;
    clearTimeout(timer);
    return code;
  }

  // Runs quillon once more with these arguments in place of the node's,
  // waits for it to end, and returns { status, output }.
  runQuillon(args, timeoutMs = 60000) {
    const r = spawnSync(QUILLON, args, { encoding: 'utf8', timeout: timeoutMs });
    return { status: r.status, output: `${r.stdout}${r.stderr}` };
  }

  // The last lines each process printed, for failure messages.
  tail() {
    return Object.entries(this.logs)
      .map(([n, l]) => `--- ${n}\n${l.join('').split('\n').slice(-40).join('\n')}`)
      .join('\n');
  }

  async stop() {
    for (const p of this.procs.reverse()) await this.kill(p);
    if (!process.env.QUILLON_E2E_KEEP) fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

// Declares a test whose failure message ends with the last lines the
// node's processes printed. chain() gives the running Chain (or none).
export function step(chain, name, fn) {
  test(name, async () => {
    try {
      await fn();
    } catch (e) {
      const c = chain();
      e.message += `\n${c ? c.tail() : ''}`;
      throw e;
    }
  });
}
