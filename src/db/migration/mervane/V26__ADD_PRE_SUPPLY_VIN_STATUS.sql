-- Schema version 26: status of pre-supply VINs
-- SQLite has no schemas: the database file itself is the schema MERVANE.
-- The runner applies this script in one transaction with foreign-key enforcement paused.

ALTER TABLE R_PRE_SUPPLY_CONFIGURATION ADD COLUMN F_TARGET_VIN_STATUS VARCHAR(30);
