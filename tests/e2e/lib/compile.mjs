// Compiles a contract of contracts/ with solc-js for the rules the chain runs:
// spuriousDragon by default (the test genesis), null for solc's own default
// target (osaka: make dev's rules), with the metadata solc records.
// For spuriousDragon the compiler still emits REVERT, which those rules
// treat as an invalid instruction: a failing call consumes all its gas.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import solc from 'solc';

const dir = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'contracts');

export function compile(file, contract, evmVersion = 'spuriousDragon') {
  const input = {
    language: 'Solidity',
    sources: { [file]: { content: fs.readFileSync(path.join(dir, file), 'utf8') } },
    settings: {
      ...(evmVersion !== null && { evmVersion }),
      optimizer: { enabled: true, runs: 200 },
      outputSelection: { '*': { '*': ['abi', 'evm.bytecode.object', 'metadata'] } },
    },
  };
  const out = JSON.parse(solc.compile(JSON.stringify(input)));
  const errors = (out.errors || []).filter((e) => e.severity === 'error');
  if (errors.length) throw new Error(errors.map((e) => e.formattedMessage).join('\n'));
  const c = out.contracts[file][contract];
  return { abi: c.abi, bytecode: '0x' + c.evm.bytecode.object, metadata: JSON.parse(c.metadata) };
}
