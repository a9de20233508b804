// The ethers side of a test chain: a provider on its HTTP endpoint as the
// tests want it, and a chain started with one.
import { ethers } from 'ethers';
import { CHAIN_ID, Chain, KEYS } from './node.mjs';

// An ethers provider on url that polls every 100 ms and never answers from
// its cache: by default ethers answers a repeated request from a 250 ms
// cache, so a nonce read right after a block was mined would miss it.
export function jsonRpcProvider(url) {
  return new ethers.JsonRpcProvider(url, CHAIN_ID, { staticNetwork: true, pollingInterval: 100, cacheTimeout: -1 });
}

// Starts a chain (Chain.start's options) with a provider on it and a wallet
// of KEYS[0] on that provider: { chain, provider, wallet }.
export async function startWithClient(options) {
  const chain = await Chain.start(options);
  const provider = jsonRpcProvider(chain.httpUrl);
  return { chain, provider, wallet: new ethers.Wallet(KEYS[0], provider) };
}

// Ends what startWithClient started; either may be missing (a start that failed).
export async function stopWithClient(chain, provider) {
  provider?.destroy();
  await chain?.stop();
}
