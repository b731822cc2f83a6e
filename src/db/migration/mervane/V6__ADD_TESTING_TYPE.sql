-- Schema version 6: testing use case of certificates
-- SQLite has no schemas: the database file itself is the schema MERVANE.
-- The runner applies this script in one transaction with foreign-key enforcement paused.

ALTER TABLE R_CERTIFICATE ADD COLUMN F_TESTING_TYPE VARCHAR(256) DEFAULT 'G';
