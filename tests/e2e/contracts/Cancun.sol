// SPDX-License-Identifier: MIT
pragma solidity ^0.8.28;

// What Shanghai and Cancun give a contract compiled for cancun: PUSH0
// throughout, a reentrancy lock in transient storage (EIP-1153), TSTORE and
// TLOAD in assembly, MCOPY (EIP-5656), PREVRANDAO (EIP-4399) and
// BLOBBASEFEE (EIP-7516).
contract Cancun {
    bool transient locked;
    uint256 public calls;

    event Seen(uint256 inside, uint256 before);

    modifier nonReentrant() {
        require(!locked, "reentered");
        locked = true;
        _;
        locked = false;
    }

    // Calls target with data under the lock; a target that calls back in
    // fails the whole call.
    function guarded(address target, bytes calldata data) external nonReentrant returns (bytes memory) {
        calls += 1;
        (bool ok, bytes memory out) = target.call(data);
        if (!ok) {
            assembly {
                revert(add(out, 32), mload(out))
            }
        }
        return out;
    }

    function ping() external nonReentrant returns (uint256) {
        calls += 1;
        return calls;
    }

    // Slot 7 of transient storage holds what the last mark of this
    // transaction wrote; a new transaction starts with 0.
    function mark(uint256 value) public returns (uint256 before) {
        assembly {
            before := tload(7)
            tstore(7, value)
        }
    }

    function markTwice(uint256 a, uint256 b) external returns (uint256 inside) {
        uint256 before = mark(a);
        inside = mark(b);
        emit Seen(inside, before);
    }

    function peek() external view returns (uint256 value) {
        assembly {
            value := tload(7)
        }
    }

    // The bytes from offset on, moved within memory by MCOPY.
    function tail(bytes memory data, uint256 offset) external pure returns (bytes memory out) {
        require(offset <= data.length, "past the end");
        uint256 n = data.length - offset;
        out = new bytes(n);
        assembly {
            mcopy(add(out, 32), add(add(data, 32), offset), n)
        }
    }

    function environment() external view returns (uint256 randao, uint256 blobFee) {
        return (block.prevrandao, block.blobbasefee);
    }
}
