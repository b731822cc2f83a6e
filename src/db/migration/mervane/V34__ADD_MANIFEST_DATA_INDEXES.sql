-- Schema version 34: a SecOC-IS manifest is looked up by its hash, and a certificate's manifest
-- rows by the certificate (its details, its deletion and the deletion of a whole backend);
-- without indexes each of these reads every stored manifest row.

CREATE INDEX MANIFEST_DATA_HASH_INDEX ON MANIFEST_DATA (F_MANIFEST_HASH);
CREATE INDEX MANIFEST_DATA_CERTIFICATE_INDEX ON MANIFEST_DATA (F_CERTIFICATE_ID);
