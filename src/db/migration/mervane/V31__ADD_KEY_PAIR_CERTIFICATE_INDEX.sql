-- Schema version 31: the key pair of one certificate is looked up for every certificate that an
-- import places under its signing request, that a selection checks under extended validation and
-- that signs; without an index each lookup reads every stored key pair.

CREATE INDEX R_KEY_STORE_CERTIFICATE_INDEX ON R_KEY_STORE (R_CERTIFICATE);
