-- Schema version 35: every deleted certificate makes the engine look for the rows that still
-- refer to it, and every deleted permission for its services; without an index on the referring
-- column each look reads the whole table. Deleting a backend with 10,000 certificates and their
-- ETM root replacement packages read the package table once for each of them.

CREATE INDEX R_ECUTM_RRP_PARENT_INDEX ON R_ECUTM_RRP (F_PARENT_ID);
CREATE INDEX ENHANCED_PERMISSION_PARENT_INDEX ON ENHANCED_PERMISSION (EN_FK);
CREATE INDEX PERMISSION_USER_INDEX ON PERMISSION (F_CREATE_USER);
