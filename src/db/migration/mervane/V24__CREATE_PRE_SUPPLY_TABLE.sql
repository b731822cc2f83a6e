-- Schema version 24: pre-supply VINs
-- SQLite has no schemas: the database file itself is the schema MERVANE.
-- The runner applies this script in one transaction with foreign-key enforcement paused.

CREATE TABLE R_PRE_SUPPLY_CONFIGURATION (
    F_ID VARCHAR(36) NOT NULL,
    R_USER VARCHAR(36) NOT NULL,
    F_TARGET_VIN VARCHAR(17) NOT NULL,
    CONSTRAINT UK_2OWKJXK4V6O630LRC5XJL3YUB PRIMARY KEY (F_ID),
    CONSTRAINT FKM62Q5Y22A08RHPIGYJAX8NEWS FOREIGN KEY (R_USER) REFERENCES R_USER (F_ID)
);
