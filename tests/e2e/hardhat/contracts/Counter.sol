// SPDX-License-Identifier: MIT
pragma solidity ^0.8.0;

// A counter with an event, and a step that fails past a limit.
contract Counter {
    uint256 public count;
    uint256 public immutable limit;

    event Stepped(address indexed by, uint256 count);

    constructor(uint256 limit_) {
        limit = limit_;
    }

    function step(uint256 by) external {
        require(count + by <= limit, "past the limit");
        count += by;
        emit Stepped(msg.sender, count);
    }
}
