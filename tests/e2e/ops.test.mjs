// The operator's endpoint (--metrics): the Prometheus exposition checked by
// promtool, the health check following corvane-dev, and the status page in
// headless Chromium.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { ethers } from 'ethers';
import { CHAIN_ID, Chain, KEYS, freePort, rpc, step as stepOf } from './lib/node.mjs';

const MAX_BLOCK_AGE = 2;  // seconds, --health.maxblockage
let chain;
let metricsUrl;

const step = (name, fn) => stepOf(() => chain, name, fn);

async function scrape() {
  const res = await fetch(`${metricsUrl}/metrics`);
  assert.equal(res.status, 200);
  assert.match(res.headers.get('content-type'), /^text\/plain; version=0\.0\.4/);
  return res.text();
}

// Samples by name and labels, and each family's type.
function parse(text) {
  const types = new Map();
  const samples = new Map();
  for (const line of text.split('\n')) {
    const type = /^# TYPE (\S+) (\S+)$/.exec(line);
    if (type) types.set(type[1], type[2]);
    if (line === '' || line.startsWith('#')) continue;
    const at = line.lastIndexOf(' ');
    samples.set(line.slice(0, at), Number(line.slice(at + 1)));
  }
  return { types, samples };
}

// Whether a sample only grows: a counter, or a histogram's or summary's
// bucket or count.
function monotonic(types, key) {
  const name = key.split('{')[0];
  if (types.get(name) === 'counter') return true;
  const m = /^(.*)_(bucket|count)$/.exec(name);
  return m !== null && ['histogram', 'summary'].includes(types.get(m[1]));
}

async function health() {
  const res = await fetch(`${metricsUrl}/health`);
  return { status: res.status, body: await res.json() };
}

before(async () => {
  const port = await freePort();
  metricsUrl = `http://127.0.0.1:${port}`;
  chain = await Chain.start({
    extraArgs: ['--metrics', '--metrics.addr', '127.0.0.1', '--metrics.port', String(port),
      '--health.maxblockage', String(MAX_BLOCK_AGE)],
  });
});

after(async () => {
  await chain?.stop();
});

let txHash;

step('the exposition passes promtool, and counters only grow across a transaction', async () => {
  const first = await scrape();
  const check = spawnSync('promtool', ['check', 'metrics'], { input: first, encoding: 'utf8' });
  assert.equal(check.error, undefined, `promtool could not run (scripts/deps.sh installs it): ${check.error}`);
  assert.equal(check.status, 0, `promtool check metrics:\n${check.stdout}${check.stderr}`);
  assert.equal(`${check.stdout}${check.stderr}`.trim(), '', 'promtool found lint problems');

  const before = parse(first);
  const wallet = new ethers.Wallet(KEYS[0]);
  const nonce = Number(await rpc(chain.httpUrl, 'eth_getTransactionCount', [wallet.address, 'pending']));
  const raw = await wallet.signTransaction({
    type: 0, chainId: CHAIN_ID, to: ethers.Wallet.createRandom().address, value: 1n,
    gasLimit: 21000n, gasPrice: 18_000_000_000n, nonce,
  });
  txHash = await rpc(chain.httpUrl, 'eth_sendRawTransaction', [raw]);
  await Chain.until('the receipt', async () => (await rpc(chain.httpUrl, 'eth_getTransactionReceipt', [txHash])) !== null);

  // The same transaction again: refused by the pool, an error of the method.
  await assert.rejects(rpc(chain.httpUrl, 'eth_sendRawTransaction', [raw]));

  const afterText = await scrape();
  const now = parse(afterText);
  for (const [key, value] of before.samples) {
    if (!monotonic(before.types, key)) continue;
    assert.ok(now.samples.has(key), `${key} disappeared`);
    assert.ok(now.samples.get(key) >= value, `${key} fell from ${value} to ${now.samples.get(key)}`);
  }
  const grew = (key, by = 1) => assert.ok((now.samples.get(key) ?? 0) - (before.samples.get(key) ?? 0) >= by,
    `${key}: ${before.samples.get(key)} -> ${now.samples.get(key)}`);
  grew('quillon_rpc_requests_total{method="eth_sendRawTransaction",transport="http"}');
  grew('quillon_obri_deliver_tx_total{code="OK"}');
  grew('quillon_obri_check_tx_total{code="OK"}');
  grew('quillon_chain_blocks_committed_total');
  grew('quillon_block_transactions_sum');
  grew('quillon_block_gas_used_sum', 21000);
  grew('quillon_forward_sent_total');
  grew('quillon_rpc_errors_total{method="eth_sendRawTransaction",transport="http"}');
  const refused = (p) => [...p.samples].filter(([k]) => k.startsWith('quillon_txpool_refused_total{')).reduce((a, [, v]) => a + v, 0);
  assert.ok(refused(now) > refused(before), 'no refusal counted by reason');
  for (const family of ['quillon_block_commit_time_seconds', 'quillon_block_db_write_time_seconds',
    'quillon_rpc_duration_seconds', 'quillon_eth_db_chaindata_user_reads_total', 'quillon_txpool_pending',
    'quillon_rpc_connections', 'quillon_obri_connections', 'quillon_process_resident_memory_bytes',
    'quillon_process_cpu_seconds_total', 'quillon_process_open_fds', 'quillon_process_threads']) {
    assert.ok(now.types.has(family), `${family} is missing`);
  }
});

step('the head gauge follows eth_blockNumber', async () => {
  for (let i = 0; i < 3; i++) {
    const low = Number(await rpc(chain.httpUrl, 'eth_blockNumber'));
    const head = parse(await scrape()).samples.get('quillon_chain_head_number');
    const high = Number(await rpc(chain.httpUrl, 'eth_blockNumber'));
    assert.ok(head >= low && head <= high, `head gauge ${head} outside [${low}, ${high}]`);
    await new Promise((r) => setTimeout(r, 300));
  }
});

step('the status page shows the head, blocks and a searched transaction', async () => {
  const browser = process.env.CHROMIUM || 'chromium';
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillon-page-'));
  const artefacts = path.join(process.env.QUILLON_BUILD_DIR || os.tmpdir(), 'test-artefacts');
  fs.mkdirSync(artefacts, { recursive: true });
  const shot = path.join(artefacts, 'status-page.png');
  const flags = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${dir}`, '--virtual-time-budget=8000',
    '--window-size=1280,1100'];
  // Chromium refuses to start as root with its sandbox on.
  if (process.getuid?.() === 0) flags.push('--no-sandbox');
  const url = `${metricsUrl}/#q=${txHash}`;
  try {
    const dom = spawnSync(browser, [...flags, '--dump-dom', url], { encoding: 'utf8', timeout: 90000 });
    assert.equal(dom.error, undefined, `${browser} could not run (scripts/deps.sh installs chromium): ${dom.error}`);
    assert.equal(dom.status, 0, dom.stderr);
    const html = dom.stdout;
    const head = /id="head-number">([\d,]+)</.exec(html);
    assert.ok(head, 'no head number on the page');
    assert.ok(Number(head[1].replaceAll(',', '')) > 0);
    assert.match(html, /<tbody id="blocks"><tr><td><a href="#q=\d+"/, 'no block in the latest blocks');
    assert.ok(html.includes(`href="#q=${txHash}"`), 'the transaction is not among the latest');
    const found = /<div id="search-tx">(.*?)<\/div>/s.exec(html);
    assert.ok(found, 'the search shows no transaction');
    assert.ok(found[1].includes(txHash), 'the search result does not name the transaction');
    assert.match(found[1], /success|mined/);

    const png = spawnSync(browser, [...flags, `--screenshot=${shot}`, url], { encoding: 'utf8', timeout: 90000 });
    assert.equal(png.status, 0, png.stderr);
    assert.ok(fs.statSync(shot).size > 10000, 'the screenshot is empty');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

step('/health turns 503 when corvane-dev stops and 200 when it returns', async () => {
  assert.equal((await health()).status, 200);
  await chain.kill(chain.corvane);
  const stopped = Date.now();
  let last;
  await Chain.until('a 503', async () => (last = await health()).status === 503, (MAX_BLOCK_AGE + 3) * 1000);
  assert.ok(Date.now() - stopped <= (MAX_BLOCK_AGE + 3) * 1000);
  assert.equal(last.body.status, 'unhealthy');
  assert.ok(last.body.reason.length > 0);

  chain.startCorvane();
  await Chain.until('a 200', async () => (last = await health()).status === 200, 30000);
  assert.equal(last.body.status, 'ok');
  assert.equal(last.body.corvaneConnected, true);
});

step('the listener answers only what it serves', async () => {
  assert.equal((await fetch(`${metricsUrl}/nothing`)).status, 404);
  assert.equal((await fetch(`${metricsUrl}/metrics`, { method: 'POST' })).status, 405);
  // The page's JSON-RPC offers only the public namespaces.
  const res = await fetch(`${metricsUrl}/rpc`, {
    method: 'POST', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'personal_listAccounts', params: [] }),
  });
  const answer = await res.json();
  assert.equal(answer.error?.code, -32601);
});
