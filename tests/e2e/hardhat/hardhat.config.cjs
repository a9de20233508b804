// A Hardhat 2 project as a newcomer writes one, pointed at a running node:
//   QUILLON_URL=http://127.0.0.1:8545 npx hardhat test --network quillon
// QUILLON_KEY is the deploying account's key (default: the development key
// of `make dev`, public, for development chains only).
const path = require('node:path');
const { subtask } = require('hardhat/config');
const { TASK_COMPILE_SOLIDITY_GET_SOLC_BUILD } = require('hardhat/builtin-tasks/task-names');
require('@nomicfoundation/hardhat-ethers');

// The pinned solc-js of tests/e2e compiles, so nothing is downloaded.
const solcPackage = require('solc/package.json');
subtask(TASK_COMPILE_SOLIDITY_GET_SOLC_BUILD, async (args, hre, runSuper) => {
  if (args.solcVersion !== solcPackage.version) return runSuper();
  const solc = require('solc');
  return {
    compilerPath: path.join(path.dirname(require.resolve('solc/package.json')), 'soljson.js'),
    isSolcJs: true,
    version: args.solcVersion,
    longVersion: solc.version(),
  };
});

const devKey = '0x8a1f9a8f95be41cd7ccb6168179afb4504aefe388d1e14474d32c45c72ce7b7a';

module.exports = {
  solidity: {
    version: solcPackage.version,
    // Hardhat's own default target (paris, which it picks in place of
    // solc's osaka) runs on the development chain (make dev: every fork
    // through Osaka). QUILLON_EVM_VERSION sets another: 'osaka' for
    // transient storage, MCOPY and CLZ, 'istanbul' or 'spuriousDragon' for a
    // chain an older make dev made.
    settings: {
      ...(process.env.QUILLON_EVM_VERSION && { evmVersion: process.env.QUILLON_EVM_VERSION }),
      optimizer: { enabled: true, runs: 200 },
    },
  },
  defaultNetwork: 'quillon',
  networks: {
    quillon: {
      url: process.env.QUILLON_URL || 'http://127.0.0.1:8545',
      chainId: Number(process.env.QUILLON_CHAIN_ID || 1337),
      accounts: [process.env.QUILLON_KEY || devKey],
    },
  },
  mocha: { timeout: 60000 },
};
