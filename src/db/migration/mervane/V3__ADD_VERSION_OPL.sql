-- Schema version 3: optimistic-locking version of certificate rows
-- SQLite has no schemas: the database file itself is the schema MERVANE.
-- The runner applies this script in one transaction with foreign-key enforcement paused.

ALTER TABLE R_CERTIFICATE ADD COLUMN F_OPTIMISTIC_LOCKING_VERSION BIGINT DEFAULT 1;
