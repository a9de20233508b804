// Runs with `hardhat test --network quillon` against a running node.
const assert = require('node:assert/strict');
const { ethers } = require('hardhat');

describe('Counter on quillon', function () {
  let counter;
  let owner;

  before(async function () {
    [owner] = await ethers.getSigners();
    counter = await ethers.deployContract('Counter', [10n]);
    await counter.waitForDeployment();
  });

  it('deploys, calls and reads', async function () {
    assert.ok((await ethers.provider.getCode(await counter.getAddress())).length > 2);
    assert.equal(await counter.limit(), 10n);
    assert.equal(await counter.count(), 0n);
  });

  it('emits events', async function () {
    const receipt = await (await counter.step(2n)).wait();
    const events = receipt.logs.map((l) => counter.interface.parseLog(l));
    assert.equal(events.length, 1);
    assert.equal(events[0].name, 'Stepped');
    assert.equal(events[0].args.by, owner.address);
    assert.equal(events[0].args.count, 2n);
    const found = await counter.queryFilter(counter.filters.Stepped(owner.address));
    assert.equal(found.length, 1);
  });

  it('sends back to back from one account without waiting', async function () {
    const sent = [];
    for (let i = 0; i < 3; i++) sent.push(await counter.step(1n));
    assert.deepEqual(sent.map((tx) => tx.nonce - sent[0].nonce), [0, 1, 2]);
    await Promise.all(sent.map((tx) => tx.wait()));
    assert.equal(await counter.count(), 5n);
  });

  it('reports a failing call as failed, by the estimate and by the receipt', async function () {
    // The reason of the require reaches the caller.
    await assert.rejects(counter.step.estimateGas(100n), /past the limit/);
    await assert.rejects(counter.step(100n), /past the limit/);
    // Sent anyway with a gas limit of its own: mined, and failed.
    const gasLimit = 100000n;
    const tx = await counter.step(100n, { gasLimit });
    let receipt = null;
    for (let i = 0; i < 200 && receipt === null; i++) {
      receipt = await ethers.provider.getTransactionReceipt(tx.hash);
      if (receipt === null) await new Promise((r) => setTimeout(r, 100));
    }
    assert.ok(receipt, 'mined');
    if (receipt.status === null || receipt.status === undefined) {
      // Rules before receipt status codes: a failure takes all the gas.
      assert.equal(receipt.gasUsed, gasLimit);
    } else {
      // A revert: only the gas used until it.
      assert.equal(receipt.status, 0);
      assert.ok(receipt.gasUsed < gasLimit, `gas used ${receipt.gasUsed}`);
    }
    assert.equal(await counter.count(), 5n);
  });
});
