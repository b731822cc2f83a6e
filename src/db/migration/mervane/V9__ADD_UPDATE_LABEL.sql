-- Schema version 9: update label of certificates
-- SQLite has no schemas: the database file itself is the schema MERVANE.
-- The runner applies this script in one transaction with foreign-key enforcement paused.

ALTER TABLE R_CERTIFICATE ADD COLUMN F_UPDATE_LABEL VARCHAR(255);
