// Protocol parameters that other parts of the chain use by name.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "tarncore/common/types.h"

namespace tarncore::params {

inline constexpr uint64_t GasLimitBoundDivisor = 1024;  // bound divisor of the gas limit change per block
inline constexpr uint64_t MinGasLimit = 5000;           // lowest gas limit a block may have
// EIP-1559 (London): the base fee of the fork block, how far the base fee
// moves per block at most (an eighth), and the gas used a block aims at (half
// its limit).
inline constexpr uint64_t InitialBaseFee = 1'000'000'000;
inline constexpr uint64_t BaseFeeChangeDenominator = 8;
inline constexpr uint64_t ElasticityMultiplier = 2;
inline constexpr uint64_t GenesisGasLimit = 4712388;    // gas limit of the genesis block
inline constexpr uint64_t DifficultyBoundDivisor = 2048;
inline constexpr uint64_t GenesisDifficulty = 131072;
inline constexpr uint64_t MinimumDifficulty = 131072;
inline constexpr uint64_t DurationLimit = 13;  // block time above which the difficulty falls

// The gas limit blocks aim for; starts at GenesisGasLimit and may be changed
// at run time (by a flag at start-up). Safe to read and set from any thread.
uint64_t TargetGasLimit();
void SetTargetGasLimit(uint64_t limit);

// Extra data that blocks of the DAO fork range must (or, on chains opposing
// the fork, must not) carry: "dao-hard-fork".
inline constexpr std::array<uint8_t, 13> DAOForkBlockExtra = {0x64, 0x61, 0x6f, 0x2d, 0x68, 0x61, 0x72,
                                                               0x64, 0x2d, 0x66, 0x6f, 0x72, 0x6b};
// Number of blocks from the fork block that carry that extra data.
inline constexpr uint64_t DAOForkExtraRange = 10;
// The contract that receives the drained balances.
const common::Address& DAORefundContract();
// The 116 accounts whose balances the fork moves to DAORefundContract.
const std::array<common::Address, 116>& DAODrainList();

const common::Hash& MainNetGenesisHash();
const common::Hash& TestNetGenesisHash();

// Gas of the virtual machine and of transactions.
inline constexpr uint64_t GasZero = 0;
inline constexpr uint64_t GasBase = 2;
inline constexpr uint64_t GasVeryLow = 3;
inline constexpr uint64_t GasLow = 5;
inline constexpr uint64_t GasMid = 8;
inline constexpr uint64_t GasHigh = 10;
inline constexpr uint64_t GasBlockhash = 20;
inline constexpr uint64_t GasJumpdest = 1;
inline constexpr uint64_t GasSha3 = 30;
inline constexpr uint64_t GasSha3Word = 6;
inline constexpr uint64_t GasCopyWord = 3;
inline constexpr uint64_t GasMemoryWord = 3;
inline constexpr uint64_t GasMemoryQuadDivisor = 512;
inline constexpr uint64_t GasLog = 375;
inline constexpr uint64_t GasLogTopic = 375;
inline constexpr uint64_t GasLogDataByte = 8;
inline constexpr uint64_t GasCreateContract = 32000;
inline constexpr uint64_t GasCodeDepositByte = 200;
inline constexpr uint64_t GasCallValue = 9000;
inline constexpr uint64_t GasCallStipend = 2300;
inline constexpr uint64_t GasNewAccount = 25000;
inline constexpr uint64_t GasSstoreSet = 20000;
inline constexpr uint64_t GasSstoreReset = 5000;
inline constexpr uint64_t RefundSstoreClear = 15000;
inline constexpr uint64_t RefundSelfdestruct = 24000;
inline constexpr uint64_t GasTxBase = 21000;
inline constexpr uint64_t GasTxCreate = 53000;
inline constexpr uint64_t GasTxDataZero = 4;
inline constexpr uint64_t GasTxDataNonZero = 68;
inline constexpr uint64_t GasTxDataNonZeroEIP2028 = 16;  // from Istanbul on
inline constexpr uint64_t GasTxAccessListAddress = 2400;    // per address of an access list (EIP-2930)
inline constexpr uint64_t GasTxAccessListStorageKey = 1900; // per storage key of an access list
inline constexpr uint64_t GasFastStep = 5;               // SELFBALANCE
// Net SSTORE metering: EIP-1283 (Constantinople) prices a write that changes
// nothing, or a slot already written in the transaction, at 200; EIP-2200
// (Istanbul) at the SLOAD price, and fails a store made with 2300 gas or less.
inline constexpr uint64_t GasNetSstoreDirty = 200;
inline constexpr uint64_t GasSloadEIP2200 = 800;
inline constexpr uint64_t SstoreSentryEIP2200 = 2300;
// EIP-2929 (Berlin): an account or slot is cold until a transaction first
// touches it; warm accesses cost WarmStorageReadCostEIP2929.
inline constexpr uint64_t ColdAccountAccessCostEIP2929 = 2600;
inline constexpr uint64_t ColdSloadCostEIP2929 = 2100;
inline constexpr uint64_t WarmStorageReadCostEIP2929 = 100;
// EIP-3529 (London): clearing a slot refunds 4800, a self-destruct nothing,
// and at most a fifth of the gas used comes back.
inline constexpr uint64_t RefundSstoreClearEIP3529 = 4800;
inline constexpr uint64_t RefundQuotient = 2;
inline constexpr uint64_t RefundQuotientEIP3529 = 5;
inline constexpr uint64_t MaxContractCodeSize = 24576;
// EIP-3860 (Shanghai): init code of at most twice the code size limit, and 2
// gas per word of it in a creation (instruction or transaction).
inline constexpr uint64_t MaxInitCodeSize = 2 * MaxContractCodeSize;
inline constexpr uint64_t InitCodeWordGas = 2;
// EIP-1153 (Cancun): TLOAD and TSTORE cost a warm storage read.
inline constexpr uint64_t GasTransientStorage = WarmStorageReadCostEIP2929;
// EIP-4844 (Cancun): BLOBHASH's price, and the base fee per blob gas as
// MinBlobGasPrice · e^(excess blob gas / BlobGasPriceUpdateFraction).
inline constexpr uint64_t GasBlobHash = 3;
inline constexpr uint64_t MinBlobGasPrice = 1;
inline constexpr uint64_t BlobGasPriceUpdateFraction = 3338477;
// EIP-7623 (Prague): a transaction pays at least 21000 plus 10 gas per
// token of its data, a zero byte one token and any other byte four; its gas
// limit must cover that floor.
inline constexpr uint64_t TxTokenPerNonZeroByte = 4;
inline constexpr uint64_t TxCostFloorPerToken = 10;
// EIP-7825 (Osaka): no transaction may ask for more gas than 2^24.
inline constexpr uint64_t MaxTxGas = uint64_t{1} << 24;
// EIP-7934 (Osaka): a block's RLP encoding is at most 10 MiB less a 2 MiB
// margin.
inline constexpr uint64_t MaxBlockSize = 10 * 1024 * 1024;
inline constexpr uint64_t BlockSizeSafetyMargin = 2 * 1024 * 1024;
inline constexpr uint64_t MaxRLPBlockSize = MaxBlockSize - BlockSizeSafetyMargin;
// EIP-7702 (Prague): a set-code transaction's intrinsic gas per
// authorization, of which an authority already in the state gets back
// PerEmptyAccountCost - PerAuthBaseCost through the refund counter.
inline constexpr uint64_t PerEmptyAccountCost = 25000;
inline constexpr uint64_t PerAuthBaseCost = 12500;
// EIP-2935 (Prague): the contract that keeps the last HistoryServeWindow
// block hashes, each block's parent hash set by a system call at its start.
inline constexpr uint64_t HistoryServeWindow = 8191;
const common::Address& HistoryStorageAddress();
// EIP-4844 (Cancun): the blob gas of one blob, and a block's target and
// most (3 and 6 blobs); the header's excess blob gas runs above the target.
inline constexpr uint64_t BlobTxBlobGasPerBlob = 1 << 17;
inline constexpr uint64_t BlobTxTargetBlobGasPerBlock = 3 * BlobTxBlobGasPerBlob;
inline constexpr uint64_t MaxBlobGasPerBlock = 6 * BlobTxBlobGasPerBlob;
// The calls a block makes into system contracts before its transactions
// (EIP-4788 from Cancun on): from SystemAddress, with SystemCallGas that no
// one pays for and the block's gas does not count.
inline constexpr uint64_t SystemCallGas = 30'000'000;
const common::Address& SystemAddress();
// EIP-4788: the contract that keeps the parent beacon block roots.
const common::Address& BeaconRootsAddress();
inline constexpr int MaxCallDepth = 1024;
inline constexpr int MaxStackHeight = 1024;

inline constexpr int VersionMajor = 1;
inline constexpr int VersionMinor = 6;
inline constexpr int VersionPatch = 5;
inline constexpr std::string_view VersionMeta = "stable";
// "1.6.5-stable"
inline constexpr std::string_view Version = "1.6.5-stable";

}  // namespace tarncore::params
