-- Schema version 12: whether the PKI knows a backend certificate
-- SQLite has no schemas: the database file itself is the schema MERVANE.
-- The runner applies this script in one transaction with foreign-key enforcement paused.

ALTER TABLE R_CERTIFICATE ADD COLUMN F_PKI_KNOWN BOOLEAN;
