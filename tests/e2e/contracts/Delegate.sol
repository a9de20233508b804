// SPDX-License-Identifier: MIT
pragma solidity ^0.8.20;

// Code an account delegates to (EIP-7702): it runs in the account's own
// context, so `count` lives in the account's storage and `address(this)` is
// the account.
contract Delegate {
    uint256 public count;

    event Pinged(address indexed self, address indexed caller, uint256 count);

    function ping() external returns (uint256) {
        count += 1;
        emit Pinged(address(this), msg.sender, count);
        return count;
    }

    // Calls made by the account itself, in one transaction.
    function execute(address[] calldata to, uint256[] calldata value) external {
        require(msg.sender == address(this), "only the account itself");
        for (uint256 i = 0; i < to.length; i++) {
            (bool ok, ) = to[i].call{value: value[i]}("");
            require(ok, "call failed");
        }
    }

    receive() external payable {}
}
