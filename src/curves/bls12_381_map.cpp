/*
 * Maps one field element to a point of the order-q subgroup, for G1 from Fp and for G2 from Fp2.
 * The element first goes through the simplified SWU formula to a point of an isogenous curve,
 * where the sign of y is made to follow the sign of the input. Isogeny then carries that point
 * onto the real curve in Jacobian form, ClearCofactor moves it into the subgroup, and ToAffine
 * ends the chain. The order is fixed, because the group arithmetic and ψ belong to the real curve
 * and not to the isogenous one. The constants are compile-time values, and the functions keep no
 * state between calls.
 */
#include "curves/bls12_381_map.h"

#include <span>

namespace curves::bls12_381 {
namespace {

// The isogenous curves E'1: y^2 = x^3 + A'·x + B' over Fp and
// E'2: y^2 = x^3 + 240u·x + 1012(1 + u) over Fp2, the SWU constants Z, and
// the isogenies E' → E as rational maps x = x_num/x_den,
// y = y'·y_num/y_den. These are RFC 9380's (sections 8.8.1 and 8.8.2,
// appendices E.2 and E.3), which EIP-2537's field-to-curve document adopts.
// The maps were rebuilt from A' and B' by Vélu's formulas (the kernel from
// the factors of the division polynomial, the image curve moved onto E) and
// pinned by the EIP's vectors, which only one of the candidates matches.
constexpr Fp kA1 = Fp::FromHex(
    "00144698a3b8e9433d693a02c96d4982b0ea985383ee66a8d8e8981aefd881ac98936f8da0e0f97f5cf428082d584c1d");
// Both A' and B' of this curve must be non-zero: SWU divides by A', and -B'/A' scales its x. The
// tables of the 11-isogeny fit this pair alone.
constexpr Fp kB1 = Fp::FromHex(
    "12e2908d11688030018b12e8753eee3b2016c1f0f24f4070a0b9c14fcef35ef55a23215a316ceaa5d1cc48e98e172be0");
// Z must not be a square. It makes g(x2)/g(x1) = Z^3·u^6 a non-square for u ≠ 0, so one of the two
// candidates has a root. kBOverZA1 and kSqrtMinusZ1 are derived from it.
constexpr Fp kZ1 = Fp::FromUint(11);
// The pair is {c0, c1}, so this is 240u, with u here the generator of Fp2 and not the argument of
// the maps.
constexpr Fp2 kA2{Fp::Zero(), Fp::FromUint(240)};
constexpr Fp2 kB2{Fp::FromUint(1012), Fp::FromUint(1012)};
// Z = -(2 + u), stored as the residues p - 2 and p - 1. Like kZ1 it is not a square, here in Fp2.
constexpr Fp2 kZ2{-Fp::FromUint(2), -Fp::FromUint(1)};

// G1: the 11-isogeny, coefficients of x^0 first.
constexpr Fp kIso11XNum[] = {
    Fp::FromHex("11a05f2b1e833340b809101dd99815856b303e88a2d7005ff2627b56cdb4e2c85610c2d5f2e62d6eaeac1662734649b7"),
    Fp::FromHex("17294ed3e943ab2f0588bab22147a81c7c17e75b2f6a8417f565e33c70d1e86b4838f2a6f318c356e834eef1b3cb83bb"),
    Fp::FromHex("0d54005db97678ec1d1048c5d10a9a1bce032473295983e56878e501ec68e25c958c3e3d2a09729fe0179f9dac9edcb0"),
    Fp::FromHex("1778e7166fcc6db74e0609d307e55412d7f5e4656a8dbf25f1b33289f1b330835336e25ce3107193c5b388641d9b6861"),
    Fp::FromHex("0e99726a3199f4436642b4b3e4118e5499db995a1257fb3f086eeb65982fac18985a286f301e77c451154ce9ac8895d9"),
    Fp::FromHex("1630c3250d7313ff01d1201bf7a74ab5db3cb17dd952799b9ed3ab9097e68f90a0870d2dcae73d19cd13c1c66f652983"),
    Fp::FromHex("0d6ed6553fe44d296a3726c38ae652bfb11586264f0f8ce19008e218f9c86b2a8da25128c1052ecaddd7f225a139ed84"),
    Fp::FromHex("17b81e7701abdbe2e8743884d1117e53356de5ab275b4db1a682c62ef0f2753339b7c8f8c8f475af9ccb5618e3f0c88e"),
    Fp::FromHex("080d3cf1f9a78fc47b90b33563be990dc43b756ce79f5574a2c596c928c5d1de4fa295f296b74e956d71986a8497e317"),
    Fp::FromHex("169b1f8e1bcfa7c42e0c37515d138f22dd2ecb803a0c5c99676314baf4bb1b7fa3190b2edc0327797f241067be390c9e"),
    Fp::FromHex("10321da079ce07e272d8ec09d2565b0dfa7dccdde6787f96d50af36003b14866f69b771f8c285decca67df3f1605fb7b"),
    Fp::FromHex("06e08c248e260e70bd1e962381edee3d31d79d7e22c837bc23c0bf1bc24c6b68c24b1b80b64d391fa9c8ba2e8ba2d229"),
};
// Degree 10, with the leading 1 written out: Horner starts from the last entry, so without it the
// polynomial would drop to degree 9.
constexpr Fp kIso11XDen[] = {
    Fp::FromHex("08ca8d548cff19ae18b2e62f4bd3fa6f01d5ef4ba35b48ba9c9588617fc8ac62b558d681be343df8993cf9fa40d21b1c"),
    Fp::FromHex("12561a5deb559c4348b4711298e536367041e8ca0cf0800c0126c2588c48bf5713daa8846cb026e9e5c8276ec82b3bff"),
    Fp::FromHex("0b2962fe57a3225e8137e629bff2991f6f89416f5a718cd1fca64e00b11aceacd6a3d0967c94fedcfcc239ba5cb83e19"),
    Fp::FromHex("03425581a58ae2fec83aafef7c40eb545b08243f16b1655154cca8abc28d6fd04976d5243eecf5c4130de8938dc62cd8"),
    Fp::FromHex("13a8e162022914a80a6f1d5f43e7a07dffdfc759a12062bb8d6b44e833b306da9bd29ba81f35781d539d395b3532a21e"),
    Fp::FromHex("0e7355f8e4e667b955390f7f0506c6e9395735e9ce9cad4d0a43bcef24b8982f7400d24bc4228f11c02df9a29f6304a5"),
    Fp::FromHex("0772caacf16936190f3e0c63e0596721570f5799af53a1894e2e073062aede9cea73b3538f0de06cec2574496ee84a3a"),
    Fp::FromHex("14a7ac2a9d64a8b230b3f5b074cf01996e7f63c21bca68a81996e1cdf9822c580fa5b9489d11e2d311f7d99bbdcc5a5e"),
    Fp::FromHex("0a10ecf6ada54f825e920b3dafc7a3cce07f8d1d7161366b74100da67f39883503826692abba43704776ec3a79a1d641"),
    Fp::FromHex("095fc13ab9e92ad4476d6e3eb3a56680f682b4ee96f7d03776df533978f31c1593174e4b4b7865002d6384d168ecdd0a"),
    Fp::FromHex("000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001"),
};
// The tables differ in length (12, 11, 16 and 16 entries for this isogeny), and Horner takes the
// degree from the span, here 15. The result is a factor of y', not y itself.
constexpr Fp kIso11YNum[] = {
    Fp::FromHex("090d97c81ba24ee0259d1f094980dcfa11ad138e48a869522b52af6c956543d3cd0c7aee9b3ba3c2be9845719707bb33"),
    Fp::FromHex("134996a104ee5811d51036d776fb46831223e96c254f383d0f906343eb67ad34d6c56711962fa8bfe097e75a2e41c696"),
    Fp::FromHex("00cc786baa966e66f4a384c86a3b49942552e2d658a31ce2c344be4b91400da7d26d521628b00523b8dfe240c72de1f6"),
    Fp::FromHex("01f86376e8981c217898751ad8746757d42aa7b90eeb791c09e4a3ec03251cf9de405aba9ec61deca6355c77b0e5f4cb"),
    Fp::FromHex("08cc03fdefe0ff135caf4fe2a21529c4195536fbe3ce50b879833fd221351adc2ee7f8dc099040a841b6daecf2e8fedb"),
    Fp::FromHex("16603fca40634b6a2211e11db8f0a6a074a7d0d4afadb7bd76505c3d3ad5544e203f6326c95a807299b23ab13633a5f0"),
    Fp::FromHex("04ab0b9bcfac1bbcb2c977d027796b3ce75bb8ca2be184cb5231413c4d634f3747a87ac2460f415ec961f8855fe9d6f2"),
    Fp::FromHex("0987c8d5333ab86fde9926bd2ca6c674170a05bfe3bdd81ffd038da6c26c842642f64550fedfe935a15e4ca31870fb29"),
    Fp::FromHex("09fc4018bd96684be88c9e221e4da1bb8f3abd16679dc26c1e8b6e6a1f20cabe69d65201c78607a360370e577bdba587"),
    Fp::FromHex("0e1bba7a1186bdb5223abde7ada14a23c42a0ca7915af6fe06985e7ed1e4d43b9b3f7055dd4eba6f2bafaaebca731c30"),
    Fp::FromHex("19713e47937cd1be0dfd0b8f1d43fb93cd2fcbcb6caf493fd1183e416389e61031bf3a5cce3fbafce813711ad011c132"),
    Fp::FromHex("18b46a908f36f6deb918c143fed2edcc523559b8aaf0c2462e6bfe7f911f643249d9cdf41b44d606ce07c8a4d0074d8e"),
    Fp::FromHex("0b182cac101b9399d155096004f53f447aa7b12a3426b08ec02710e807b4633f06c851c1919211f20d4c04f00b971ef8"),
    Fp::FromHex("0245a394ad1eca9b72fc00ae7be315dc757b3b080d4c158013e6632d3c40659cc6cf90ad1c232a6442d9d3f5db980133"),
    Fp::FromHex("05c129645e44cf1102a159f748c4a3fc5e673d81d7e86568d9ab0f5d396a7ce46ba1049b6579afb7866b1e715475224b"),
    Fp::FromHex("15e6be4e990f03ce4ea50b3b42df2eb5cb181d8f84965a3957add4fa95af01b2b665027efec01c7704b456be69c8b604"),
};
// As Vélu's formulas give for an odd degree, x_den is the square and y_den the cube of one
// polynomial, here of degree 5. The two denominators therefore vanish at the same x'.
constexpr Fp kIso11YDen[] = {
    Fp::FromHex("16112c4c3a9c98b252181140fad0eae9601a6de578980be6eec3232b5be72e7a07f3688ef60c206d01479253b03663c1"),
    Fp::FromHex("1962d75c2381201e1a0cbd6c43c348b885c84ff731c4d59ca4a10356f453e01f78a4260763529e3532f6102c2e49a03d"),
    Fp::FromHex("058df3306640da276faaae7d6e8eb15778c4855551ae7f310c35a5dd279cd2eca6757cd636f96f891e2538b53dbf67f2"),
    Fp::FromHex("16b7d288798e5395f20d23bf89edb4d1d115c5dbddbcd30e123da489e726af41727364f2c28297ada8d26d98445f5416"),
    Fp::FromHex("0be0e079545f43e4b00cc912f8228ddcc6d19c9f0f69bbb0542eda0fc9dec916a20b15dc0fd2ededda39142311a5001d"),
    Fp::FromHex("08d9e5297186db2d9fb266eaac783182b70152c65550d881c5ecd87b6f0f5a6449f38db9dfa9cce202c6477faaf9b7ac"),
    Fp::FromHex("166007c08a99db2fc3ba8734ace9824b5eecfdfa8d0cf8ef5dd365bc400a0051d5fa9c01a58b1fb93d1a1399126a775c"),
    Fp::FromHex("16a3ef08be3ea7ea03bcddfabba6ff6ee5a4375efa1f4fd7feb34fd206357132b920f5b00801dee460ee415a15812ed9"),
    Fp::FromHex("1866c8ed336c61231a1be54fd1d74cc4f9fb0ce4c6af5920abc5750c4bf39b4852cfe2f7bb9248836b233d9d55535d4a"),
    Fp::FromHex("167a55cda70a6e1cea820597d94a84903216f763e13d87bb5308592e7ea7d4fbc7385ea3d529b35e346ef48bb8913f55"),
    Fp::FromHex("04d2f259eea405bd48f010a01ad2911d9c6dd039bb61a6290e591b36e636a5c871a5c29f4f83060400f8b49cba8f6aa8"),
    Fp::FromHex("0accbb67481d033ff5852c1e48c50c477f94ff8aefce42d28c0f9a88cea7913516f968986f7ebbea9684b529e2561092"),
    Fp::FromHex("0ad6b9514c767fe3c3613144b45f1496543346d98adf02267d5ceef9a00d9b8693000763e3b90ac11e99b138573345cc"),
    Fp::FromHex("02660400eb2e4f3b628bdd0d53cd76f2bf565b94e72927c1cb748df27942480e420517bd8714cc80d1fadc1326ed06f7"),
    Fp::FromHex("0e0fa1d816ddc03e6b24255e0d7819c171c40f65e273b853324efcd6356caa205ca2f570f13497804415473a1d634b8f"),
    Fp::FromHex("000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001"),
};
// G2: the 3-isogeny.
constexpr Fp2 kIso3XNum[] = {
    {Fp::FromHex("05c759507e8e333ebb5b7a9a47d7ed8532c52d39fd3a042a88b58423c50ae15d5c2638e343d9c71c6238aaaaaaaa97d6"),
     Fp::FromHex("05c759507e8e333ebb5b7a9a47d7ed8532c52d39fd3a042a88b58423c50ae15d5c2638e343d9c71c6238aaaaaaaa97d6")},
    {Fp::FromHex("000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"),
     Fp::FromHex("11560bf17baa99bc32126fced787c88f984f87adf7ae0c7f9a208c6b4f20a4181472aaa9cb8d555526a9ffffffffc71a")},
    {Fp::FromHex("11560bf17baa99bc32126fced787c88f984f87adf7ae0c7f9a208c6b4f20a4181472aaa9cb8d555526a9ffffffffc71e"),
     Fp::FromHex("08ab05f8bdd54cde190937e76bc3e447cc27c3d6fbd7063fcd104635a790520c0a395554e5c6aaaa9354ffffffffe38d")},
    {Fp::FromHex("171d6541fa38ccfaed6dea691f5fb614cb14b4e7f4e810aa22d6108f142b85757098e38d0f671c7188e2aaaaaaaa5ed1"),
     Fp::FromHex("000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000")},
};
// This is (x + 6 - 6u)^2 = x^2 + (12 - 12u)·x - 72u. Negative coefficients are stored as p - n:
// the entry ending in aa63 is p - 72, since p ends in aaab and 0xaaab - 0xaa63 = 72.
constexpr Fp2 kIso3XDen[] = {
    {Fp::FromHex("000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"),
     Fp::FromHex("1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153ffffb9feffffffffaa63")},
    {Fp::FromHex("00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000c"),
     Fp::FromHex("1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153ffffb9feffffffffaa9f")},
    {Fp::FromHex("000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001"),
     Fp::FromHex("000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000")},
};
// Entries are {c0, c1} pairs from x^0 up, so the last pair is the coefficient of x^3, which lies
// in Fp.
constexpr Fp2 kIso3YNum[] = {
    {Fp::FromHex("1530477c7ab4113b59a4c18b076d11930f7da5d4a07f649bf54439d87d27e500fc8c25ebf8c92f6812cfc71c71c6d706"),
     Fp::FromHex("1530477c7ab4113b59a4c18b076d11930f7da5d4a07f649bf54439d87d27e500fc8c25ebf8c92f6812cfc71c71c6d706")},
    {Fp::FromHex("000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"),
     Fp::FromHex("05c759507e8e333ebb5b7a9a47d7ed8532c52d39fd3a042a88b58423c50ae15d5c2638e343d9c71c6238aaaaaaaa97be")},
    {Fp::FromHex("11560bf17baa99bc32126fced787c88f984f87adf7ae0c7f9a208c6b4f20a4181472aaa9cb8d555526a9ffffffffc71c"),
     Fp::FromHex("08ab05f8bdd54cde190937e76bc3e447cc27c3d6fbd7063fcd104635a790520c0a395554e5c6aaaa9354ffffffffe38f")},
    {Fp::FromHex("124c9ad43b6cf79bfbf7043de3811ad0761b0f37a1e26286b0e977c69aa274524e79097a56dc4bd9e1b371c71c718b10"),
     Fp::FromHex("000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000")},
};
// The cube of the same factor: (x + 6 - 6u)^3 = x^3 + (18 - 18u)·x^2 - 216u·x - 432(1 + u). The
// kernel thus sits at the single x' = -6 + 6u.
constexpr Fp2 kIso3YDen[] = {
    {Fp::FromHex("1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153ffffb9feffffffffa8fb"),
     Fp::FromHex("1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153ffffb9feffffffffa8fb")},
    {Fp::FromHex("000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"),
     Fp::FromHex("1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153ffffb9feffffffffa9d3")},
    {Fp::FromHex("000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000012"),
     Fp::FromHex("1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153ffffb9feffffffffaa99")},
    {Fp::FromHex("000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001"),
     Fp::FromHex("000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000")},
};

// (p + 1)/4: a^((p + 1)/4) is a square root of a when a is a square, and of
// -a otherwise (p ≡ 3 mod 4, so -1 is not a square).
constexpr Limbs<6> SqrtExponent() {
  // p ends in 0xaaab, so p + 1 ends in 0xaaac, a multiple of 4, and the two right shifts drop no
  // set bit.
  Limbs<6> r = kP;
  r[0] += 1;  // no carry: p is odd
  return ShiftRight1(ShiftRight1(r));
}
// Serves Fp only; the Fp2 map takes its roots through Sqrt.
constexpr Limbs<6> kSqrtExponent = SqrtExponent();

// The sign of RFC 9380 (sgn0): the parity of the integer, of the first
// non-zero coefficient in Fp2.
bool Sgn0(const Fp& a) { return a.ToLimbs()[0] & 1; }
// c1 decides only when c0 is zero: 2 + u has sign 0, because c0 = 2 is even and not zero, while u
// alone has sign 1.
bool Sgn0(const Fp2& a) {
  Limbs<6> c0 = a.c0.ToLimbs();
  return (c0[0] & 1) || (IsZero(c0) && (a.c1.ToLimbs()[0] & 1));
}

// Evaluates c[0] + c[1]·x + ... with one multiplication per step.
template <class F>
F Horner(std::span<const F> coefficients, const F& x) {
  // The span must not be empty, since back() has no element to return then.
  F r = coefficients.back();
  // The test reads i before the decrement, so the unsigned index stops at 0 without wrapping. With
  // three coefficients i runs 1, 0 and r becomes (c2·x + c1)·x + c0; with one the body is skipped.
  for (size_t i = coefficients.size() - 1; i-- > 0;) r = r * x + coefficients[i];
  return r;
}

// The image of (x', y') on E' under the isogeny, in Jacobian coordinates so
// that no division is needed: Z = x_den·y_den, X = x_num·x_den·y_den^2,
// Y = y'·y_num·x_den^3·y_den^2. A kernel point (a denominator zero) goes to
// infinity.
template <class Curve, class F>
JacobianPoint<F, Curve> Isogeny(const F& x, const F& y, std::span<const F> x_num, std::span<const F> x_den,
                             std::span<const F> y_num, std::span<const F> y_den) {
  // The four polynomials depend on x' alone; y' enters once, as a factor of Y, so negating y'
  // negates the image.
  F xn = Horner(x_num, x), xd = Horner(x_den, x), yn = Horner(y_num, x), yd = Horner(y_den, x);
  F yd2 = yd.Square(), xd_yd2 = xd * yd2;
  // Check by dividing out Z: X/Z^2 = x_num/x_den and Y/Z^3 = y'·y_num/y_den. Y gets its x_den^3 as
  // xd^2 times the xd already inside xd_yd2. At a kernel point all three coordinates become zero.
  return {xn * xd_yd2, y * yn * xd.Square() * xd_yd2, xd * yd};
}

// -B'/A' and B'/(Z·A'), the x of the SWU map in general and where its
// denominator vanishes.
constexpr Fp kMinusBOverA1 = -(kB1 * kA1.Inverse());
// Used for u = 0 and for the two u with u^2 = -1/11, which exist because -11 is a square. Z is
// chosen so that g at this x is a square, so these inputs take the first branch.
constexpr Fp kBOverZA1 = kB1 * (kZ1 * kA1).Inverse();
constexpr Fp2 kMinusBOverA2 = -(kB2 * kA2.Inverse());
// Needed for u = 0 alone: -1 is a square in Fp2, so -1/Z is not, and Z·u^2 = -1 has no solution.
constexpr Fp2 kBOverZA2 = kB2 * (kZ2 * kA2).Inverse();
// sqrt(-Z) for G1: -11 is a square since 11 is not and -1 is not.
constexpr Fp kSqrtMinusZ1 = (-kZ1).Pow(kSqrtExponent);

// The simplified SWU map onto E'1 with a single exponentiation: the root
// candidate r of g(x1) either is its root, or (g(x1) not a square) r^2 =
// -g(x1), and then g(x2) = Z^3·u^6·g(x1) has the root Z·u^3·r·sqrt(-Z).
G1 MapToCurveG1(const Fp& u) {
  // Z·u^2 is also the ratio x2/x1, so the second candidate needs no inversion.
  Fp zu2 = kZ1 * u.Square();
  Fp tv = zu2.Square() + zu2;
  // Zero is tested first because the general formula needs 1/tv, which does not exist there.
  Fp x1 = tv.IsZero() ? kBOverZA1 : kMinusBOverA1 * (Fp::One() + tv.Inverse());
  Fp gx1 = (x1.Square() + kA1) * x1 + kB1;
  // With e = (p + 1)/4, r^2 = g·g^((p - 1)/2), which is g or -g by Euler's criterion. The
  // comparison below therefore serves as the square test too, and g = 0 gives r = 0 and passes it.
  Fp r = gx1.Pow(kSqrtExponent);
  Fp x, y;
  if (r.Square() == gx1) {
    x = x1, y = r;
  } else {
    // Squaring this y gives Z^2·u^6·r^2·(-Z). With r^2 = -g(x1) the two minus signs cancel and
    // leave Z^3·u^6·g(x1) = g(x2).
    x = zu2 * x1, y = kZ1 * u.Square() * u * r * kSqrtMinusZ1;
  }
  // p is odd, so y and p - y have opposite parity and one negation is enough; y = 0 stays 0. This
  // must precede the isogeny, as the sign is defined on the y of E'1.
  if (Sgn0(u) != Sgn0(y)) y = -y;
  // Curve appears only in the return type, and an array argument does not deduce a span, so both
  // template arguments are named. The four tables share one span type: swapping two of them still
  // compiles but gives a wrong point.
  return Isogeny<G1Curve, Fp>(x, y, kIso11XNum, kIso11XDen, kIso11YNum, kIso11YDen);
}

// The single-exponentiation shortcut of G1 does not carry over, since it needs -1 to be a
// non-square and in Fp2 u^2 = -1. This version asks Sqrt for a root of g(x1) and, if there is
// none, of g(x2).
G2 MapToCurveG2(const Fp2& u) {
  Fp2 zu2 = kZ2 * u.Square();
  Fp2 tv = zu2.Square() + zu2;
  Fp2 x1 = tv.IsZero() ? kBOverZA2 : kMinusBOverA2 * (Fp2::One() + tv.Inverse());
  // g(x) = x^3 + A'·x + B' in Horner form; the fallback below repeats it at x2.
  Fp2 gx1 = (x1.Square() + kA2) * x1 + kB2;
  Fp2 x = x1;
  std::optional<Fp2> root = gx1.Sqrt();
  if (!root) {
    // x has to change together with root, otherwise y would belong to the other candidate and the
    // pair would not lie on E'2.
    x = zu2 * x1;
    root = ((x.Square() + kA2) * x + kB2).Sqrt();  // a square when g(x1) is not
  }
  // value() throws on an empty optional, which would need both candidates to be non-squares; Z and
  // B'/(Z·A') rule that out, the latter for u = 0.
  Fp2 y = root.value();  // one of the two always is (Z is not a square)
  // Makes the result independent of which of the two roots Sqrt returns. Negation flips the parity
  // of the first non-zero coefficient, so the signs then agree unless y is 0.
  if (Sgn0(u) != Sgn0(y)) y = -y;
  return Isogeny<G2Curve, Fp2>(x, y, kIso3XNum, kIso3XDen, kIso3YNum, kIso3YDen);
}

}  // namespace

// The isogeny yields a point of the curve that need not have order dividing q. Multiplying by 1 -
// x = |x| + 1 brings it into G1, which MsmInG1 requires of its points. Staying in Jacobian form
// until here leaves the conversion to affine for the very end.
G1Affine MapToG1(const Fp& u) { return ClearCofactor(MapToCurveG1(u)).ToAffine(); }
// ClearCofactor uses ψ, whose constants hold on y^2 = x^3 + 4·(1 + u), so it cannot be applied to
// a point still on E'2.
G2Affine MapToG2(const Fp2& u) { return ClearCofactor(MapToCurveG2(u)).ToAffine(); }

}  // namespace curves::bls12_381
