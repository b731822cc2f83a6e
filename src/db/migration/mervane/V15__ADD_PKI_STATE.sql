-- Schema version 15: state of a certificate at the PKI
-- SQLite has no schemas: the database file itself is the schema MERVANE.
-- The runner applies this script in one transaction with foreign-key enforcement paused.

-- @if-column-absent R_CERTIFICATE F_PKI_STATE
ALTER TABLE R_CERTIFICATE ADD COLUMN F_PKI_STATE VARCHAR(31) DEFAULT '';
