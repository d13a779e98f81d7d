// The proxy leaves the sign-in's tests serve: the maker's EV leaf and the ones that are not.
#pragma once

#include <testing/http/certificates.h>

#include <security/trust.h>

#include <utility>
#include <vector>

namespace quintary_tests {

using LeafDescription = testing_http::TestCertificates::LeafDescription;

inline LeafDescription evLeaf() {
    LeafDescription leaf;
    leaf.organization = "Corvane Inc.";
    leaf.policyOIDs = {platform::security::extendedValidationPolicyOID()};
    return leaf;
}

// Named: another organisation, no EV policy, a chain the root does not trust.
inline std::vector<std::pair<const char *, LeafDescription>> notTheMakersLeaves() {
    auto wrongOrganisation = evLeaf();
    wrongOrganisation.organization = "Corvane Ltd.";
    auto noEV = evLeaf();
    noEV.policyOIDs.clear();
    auto untrusted = evLeaf();
    untrusted.untrusted = true;
    return {{"wrong organisation", wrongOrganisation}, {"no EV OID", noEV}, {"untrusted chain", untrusted}};
}

} // namespace quintary_tests
