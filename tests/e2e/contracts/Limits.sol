// SPDX-License-Identifier: MIT
pragma solidity ^0.8.0;

// What the rules from Byzantium to Istanbul give a contract: a require with
// a reason, CREATE2 salts, the chain id and the own balance.
contract Limits {
    uint256 public stored;

    event Stored(uint256 value);

    function set(uint256 x) external {
        require(x < 100, "too big");
        stored = x;
        emit Stored(x);
    }

    function check(uint256 x) external pure returns (uint256) {
        require(x < 100, "too big");
        return x * 2;
    }

    function chain() external view returns (uint256 id, uint256 balance) {
        return (block.chainid, address(this).balance);
    }

    function deploy(bytes32 salt) external returns (address) {
        return address(new Child{salt: salt}());
    }
}

contract Child {
    function hello() external pure returns (uint256) {
        return 42;
    }
}
