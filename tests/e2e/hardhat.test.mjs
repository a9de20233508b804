// The Hardhat project under hardhat/ (Hardhat 2, its compiler the pinned
// solc-js, no evmVersion of its own: Hardhat's default output) runs its
// mocha tests against a chain on make dev's rules with
// `hardhat test --network quillon`, as a newcomer's project would.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { after, before } from 'node:test';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { CHAIN_ID, Chain, DEV_FORKS, KEYS, step as stepOf } from './lib/node.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
let chain;
const step = (name, fn) => stepOf(() => chain, name, fn);

function run(bin, args, options) {
  return new Promise((resolve, reject) => {
    const p = spawn(bin, args, { ...options, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    p.stdout.on('data', (d) => (output += d));
    p.stderr.on('data', (d) => (output += d));
    p.once('error', reject);
    p.once('exit', (status) => resolve({ status, output }));
  });
}

before(async () => {
  chain = await Chain.start({ forks: DEV_FORKS });
});

after(async () => {
  await chain?.stop();
});

step('hardhat test --network quillon: deploy, call, events, back-to-back sends, a failing call', async () => {
  const hardhat = path.join(here, 'node_modules', '.bin', 'hardhat');
  const env = {
    ...process.env,
    QUILLON_URL: chain.httpUrl,
    QUILLON_CHAIN_ID: String(CHAIN_ID),
    QUILLON_KEY: KEYS[0],
    QUILLON_EVM_VERSION: '',
    HARDHAT_DISABLE_TELEMETRY_PROMPT: 'true',
    DO_NOT_TRACK: '1',
  };
  const { status, output } = await run(hardhat, ['test', '--network', 'quillon'], { cwd: path.join(here, 'hardhat'), env });
  assert.equal(status, 0, output);
  assert.match(output, /4 passing/, output);
  assert.doesNotMatch(output, /Downloading compiler/, output);
});
