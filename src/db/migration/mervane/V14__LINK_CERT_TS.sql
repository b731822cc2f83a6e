-- Schema version 14: link-certificate time stamp
-- SQLite has no schemas: the database file itself is the schema MERVANE.
-- The runner applies this script in one transaction with foreign-key enforcement paused.

ALTER TABLE R_CERTIFICATE ADD COLUMN F_LINK_CERT_TS VARCHAR(255);
