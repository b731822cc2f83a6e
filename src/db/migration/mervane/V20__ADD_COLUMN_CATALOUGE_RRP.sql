-- Schema version 20: catalogue id of root replacement packages
-- SQLite has no schemas: the database file itself is the schema MERVANE.
-- The runner applies this script in one transaction with foreign-key enforcement paused.

ALTER TABLE R_ECUTM_RRP ADD COLUMN F_CATALOGUE_ID VARCHAR(100);
