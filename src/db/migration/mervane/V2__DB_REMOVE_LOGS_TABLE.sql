-- Schema version 2: the audit log lives in its own store
-- SQLite has no schemas: the database file itself is the schema MERVANE.
-- The runner applies this script in one transaction with foreign-key enforcement paused.

DROP TABLE IF EXISTS R_LOG;
