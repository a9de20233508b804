// SPDX-License-Identifier: MIT
pragma solidity ^0.8.31;

// What Prague and Osaka give a contract compiled with solc's default
// settings: CLZ (EIP-7939), P256VERIFY at 0x100 (EIP-7951) and the older
// block hashes of the history contract (EIP-2935).
contract Osaka {
    event Counted(uint256 value, uint256 zeros);

    function leadingZeros(uint256 x) public pure returns (uint256 r) {
        assembly {
            r := clz(x)
        }
    }

    function count(uint256 x) external returns (uint256 zeros) {
        zeros = leadingZeros(x);
        emit Counted(x, zeros);
    }

    // True for a valid signature: the precompile answers the word 1, and
    // nothing otherwise.
    function p256(bytes calldata input) external view returns (bool) {
        (bool ok, bytes memory out) = address(0x100).staticcall(input);
        return ok && out.length == 32 && uint256(bytes32(out)) == 1;
    }

    // The hash of block n, for the 8191 blocks before this one.
    function blockHashOf(uint256 n) external view returns (bytes32) {
        (bool ok, bytes memory out) = address(0x0000F90827F1C53a10cb7A02335B175320002935).staticcall(abi.encode(n));
        require(ok && out.length == 32, "no such block");
        return bytes32(out);
    }
}
