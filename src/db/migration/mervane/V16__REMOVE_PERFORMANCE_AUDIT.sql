-- Schema version 16: performance audit entries are no longer kept
-- SQLite has no schemas: the database file itself is the schema MERVANE.
-- The runner applies this script in one transaction with foreign-key enforcement paused.

DROP TABLE IF EXISTS R_PERFORMANCE_AUDIT_ENTRY;
