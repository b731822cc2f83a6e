#pragma once

// Table mapping of the ETM root replacement packages (r_ecutm_rrp): holder (f_parent_id) and
// owner (f_user_id) as references, the flags as 0/1, the texts with the table's lengths (the
// A-SNR and the EHR profile id have none).

#include "certificates/entity/etm_root_replacement_package.hpp"
#include "db/entity_meta.hpp"
#include "db/transaction.hpp"

namespace mervane::certificates::repository {

using entity::ETMRootReplacementPackage;
using entity::ETMRootReplacementPackagePtr;

// Lets every certificate loaded through this manager's transactions list its packages on first
// access (through the manager that loaded it while that lives, else on a fresh connection). The
// binding is the certificates' load hook of the composition; the repository's constructor binds it.
void bindPackagesToHolders(db::TransactionManager& transactions);

}  // namespace mervane::certificates::repository

namespace mervane::db {
template <>
const EntityMeta& entityMeta<certificates::entity::ETMRootReplacementPackage>();
}  // namespace mervane::db
